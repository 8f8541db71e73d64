#include "varn/xml/Xml.hpp"

namespace varn {

Element readXml(const Source& input, const XmlOptions& options) {
    return readXml(input.bytes, input.name, options);
}

}  // namespace varn
