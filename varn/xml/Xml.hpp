// The XML family's front door: packed or plain XML into the element tree, and the element tree packed again.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/xml/Element.hpp"
#include "varn/xml/XmlForms.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlUnpacker.hpp"

namespace varn {

// XmlOptions (the budget, a diagnostics sink) sits beside the readers in varn/xml/XmlUnpacker.hpp.

// The element tree of packed or plain XML in memory. (readXml(path) reads a file.)
Element readXml(const Source& input, const XmlOptions& options = {});

// The way back, packXml(root, options) and writePackedXml(root, path, options), sits in varn/xml/XmlPacker.hpp:
// typed values only where they unpack to the very same text, and an Error for what the packed form cannot hold.

}  // namespace varn
