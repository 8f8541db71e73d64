// Plain XML text parsed with the options every reader of it uses, its failures as varn errors. Internal to the XML
// readers and the packer.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string_view>

namespace varn::detail {

// Parses the text at data (size bytes) into doc, in place (the text is changed and must outlive doc) or from a
// copy; returns the document's root element. Fails naming source, with the offset of what the parser rejected.
pugi::xml_node parsePlain(pugi::xml_document& doc, void* data, std::size_t size, std::string_view source,
                          bool inPlace);

}  // namespace varn::detail
