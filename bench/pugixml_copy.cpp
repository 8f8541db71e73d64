// The peer of `varn xml` for the whole-process comparison: pugixml loads an XML text file and saves it again.
//   pugixml_copy IN OUT
#include <pugixml.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pugixml_copy IN OUT\n");
        return 2;
    }
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_file(argv[1], pugi::parse_default | pugi::parse_ws_pcdata);
    if (!result) {
        std::fprintf(stderr, "pugixml_copy: %s: %s\n", argv[1], result.description());
        return 1;
    }
    return doc.save_file(argv[2], "", pugi::format_raw, pugi::encoding_utf8) ? 0 : 1;
}
