#include "varn/xml/XmlUnpacker.hpp"

#include "varn/xml/XmlForms.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/core/XmlWriter.hpp"
#include "varn/xml/detail/PackedReader.hpp"
#include "varn/xml/detail/PlainParse.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

namespace varn {

namespace {

// Builds the element tree from a parsed plain XML document: the text before the first child element is the
// element's text, the text after a child (up to the next one) is that child's tail; comments and processing
// instructions drop out.
class PlainBuilder {
public:
    explicit PlainBuilder(std::string_view source) : source_(source) {}

    void build(const pugi::xml_node& node, Element& out, int depth) {
        if (depth > maxXmlDepth) {
            throw Error(ErrorKind::limit, fmt::format("elements nested deeper than {} levels", maxXmlDepth),
                        std::string(source_));
        }
        out.tag = node.name();
        for (const pugi::xml_attribute& a : node.attributes()) {
            out.attributes().push_back({a.name(), a.value()});
        }
        XmlText* pending = &out.text;
        std::string collected;
        bool any = false;
        auto settle = [&] {
            if (any) {
                *pending = collected;
            }
            collected.clear();
            any = false;
        };
        for (const pugi::xml_node& child : node.children()) {
            switch (child.type()) {
                case pugi::node_pcdata:
                case pugi::node_cdata:
                    any = true;
                    collected += child.value();
                    break;
                case pugi::node_element: {
                    settle();
                    Element& e = out.children.emplace_back();
                    build(child, e, depth + 1);
                    pending = &e.tail();
                    break;
                }
                default:
                    break;
            }
        }
        settle();
    }

private:
    std::string_view source_;
};

}  // namespace

pugi::xml_node detail::parsePlain(pugi::xml_document& doc, void* data, std::size_t size, std::string_view source,
                                  bool inPlace) {
    unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    pugi::xml_parse_result result = inPlace ? doc.load_buffer_inplace(data, size, options, pugi::encoding_auto)
                                            : doc.load_buffer(data, size, options, pugi::encoding_auto);
    if (!result) {
        throw Error(ErrorKind::invalid, fmt::format("not valid XML: {}", result.description()), std::string(source),
                    static_cast<std::uint64_t>(result.offset));
    }
    pugi::xml_node root = doc.document_element();
    if (!root) {
        throw Error(ErrorKind::invalid, "not valid XML: no root element", std::string(source));
    }
    return root;
}

namespace {

Element readPlain(ByteView bytes, std::string_view source) {
    pugi::xml_document doc;
    // Only read from: load_buffer copies the text first.
    pugi::xml_node root = detail::parsePlain(doc, const_cast<std::byte*>(bytes.data()), bytes.size(), source, false);
    Element out;
    PlainBuilder(source).build(root, out, 0);
    return out;
}

bool isPackedInput(ByteView bytes) {
    return bytes.size() >= 4 && Cursor::decode<std::uint32_t>(bytes.data()) == packedXmlHeader;
}

// The bytes of a file in pages of their own, so the decoder can give back those it has passed: the input and the
// tree it becomes are never both whole in memory.
class FileBytes {
public:
    explicit FileBytes(const std::filesystem::path& path) {
        FileStream stream(path);
        std::size_t size = static_cast<std::size_t>(stream.size());
        void* pages = size > 0 ? platform::reservePages(size) : nullptr;
        if (pages == nullptr) {
            fallback_ = stream.readAll();
            view_ = fallback_;
            return;
        }
        pages_ = static_cast<std::byte*>(pages);
        mapped_ = size;
        std::size_t got = 0;
        while (got < size) {
            std::size_t n = stream.read(pages_ + got, size - got);
            if (n == 0) {
                break;
            }
            got += n;
        }
        view_ = ByteView(pages_, got);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() {
        if (pages_ != nullptr) {
            platform::releasePages(pages_, mapped_);
        }
    }

    ByteView view() const { return view_; }

    static void release(void* self, std::size_t upTo) {
        auto* file = static_cast<FileBytes*>(self);
        if (file->pages_ == nullptr) {
            return;
        }
        const std::size_t page = platform::pageSize();
        std::size_t end = upTo / page * page;
        if (end > file->released_) {
            platform::discardPages(file->pages_ + file->released_, end - file->released_);
            file->released_ = end;
        }
    }

private:
    Bytes fallback_;
    std::byte* pages_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t released_ = 0;
    ByteView view_;
};

Element decode(ByteView bytes, std::string_view name, const XmlOptions& options, std::vector<std::string>* dict,
               FileBytes* file = nullptr) {
    if (!isPackedInput(bytes)) {
        if (bytes.size() < 4) {
            Cursor(bytes, 0, name).u32("magic");
        }
        return readPlain(bytes, name);
    }
    detail::PackedReader reader(bytes, name, options);
    if (file != nullptr) {
        reader.onRelease(&FileBytes::release, file);
    }
    Element root = reader.readDocument();
    if (dict != nullptr) {
        dict->assign(reader.dict.begin(), reader.dict.end());
    }
    return root;
}

// Writes the tree into out; with a sink, hands it each chunk of text as it fills.
template <typename Sink>
void writeText(const Element& root, std::string& out, std::size_t chunk, Sink&& sink,
               XmlWriter::Layout layout = XmlWriter::Layout::Compact) {
    XmlWriter writer(out, layout);
    auto walk = [&](auto& self, const Element& e) -> void {
        writer.open(e.tag.view());
        for (const Attribute& a : e.attributes()) {
            writer.attribute(a.name, a.value);
        }
        std::string_view text = e.text.view();
        // Indented, the layout's own line breaks stand where a parent's whitespace stood.
        bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (layout == XmlWriter::Layout::Compact || !(blank && (text.empty() || !e.children.empty()))) {
            writer.text(text);
        }
        for (const Element& child : e.children) {
            self(self, child);
        }
        writer.close();
        if (layout == XmlWriter::Layout::Compact) {
            writer.text(e.tail().view());
        }
        if (out.size() >= chunk && writer.depth() > 0) {
            sink(std::string_view(out));
            out.clear();
        }
    };
    walk(walk, root);
    writer.finish();
    sink(std::string_view(out));
}

}  // namespace

// The classic forms: the stream read and its steps, over the byte path above.

XmlUnpacker::XmlUnpacker() = default;
XmlUnpacker::~XmlUnpacker() = default;
XmlUnpacker::XmlUnpacker(XmlUnpacker&&) noexcept = default;
XmlUnpacker& XmlUnpacker::operator=(XmlUnpacker&&) noexcept = default;

Element XmlUnpacker::read(ByteStream& input) {
    stream = &input;
    // Clears stream on the way out, also when decoding throws, so the member does not keep
    // pointing to the caller's stream.
    struct Release {
        XmlUnpacker* self;
        ~Release() { self->stream = nullptr; }
    } release{this};
    input.seek(0);
    Bytes bytes = input.readAll();
    std::vector<std::string> names;
    Element root = decode(bytes, input.name(), {}, &names);
    // Plain XML has no dictionary, so dict then keeps the names of the last packed input.
    if (isPackedInput(bytes)) {
        dict = std::move(names);
    }
    return root;
}

detail::PackedReader& XmlUnpacker::steps() {
    if (stream == nullptr) {
        throw Error(ErrorKind::invalid, "no stream to read: set the unpacker's stream first");
    }
    if (!steps_ || stepStream_ != stream) {
        std::uint64_t at = stream->tell();
        stream->seek(0);
        stepBytes_ = stream->readAll();
        stream->seek(static_cast<std::int64_t>(at));
        steps_ = std::make_unique<detail::PackedReader>(stepBytes_, stream->name(), XmlOptions{});
        stepStream_ = stream;
    }
    return *steps_;
}

// Sync runs after f has its result and also when f throws, leaving the stream where the reader
// stopped. A stream position past the end is cut to the size: 500 in a stream of 300 bytes becomes
// 300.
template <typename Step>
auto XmlUnpacker::step(Step&& f) {
    detail::PackedReader& reader = steps();
    reader.cursor.seek(static_cast<std::size_t>(std::min<std::uint64_t>(stream->tell(), stepBytes_.size())));
    struct Sync {
        ByteStream* stream;
        detail::PackedReader& reader;
        ~Sync() { stream->seek(static_cast<std::int64_t>(reader.cursor.pos())); }
    } sync{stream, reader};
    return f(reader);
}

// Goes to the start whatever the stream's position and leaves it at byte 4. The dictionary begins
// at byte 5, so a caller walking the document has to step over one byte before readDictionary.
bool XmlUnpacker::isPacked() {
    return step([](detail::PackedReader& r) { return r.isPacked(); });
}

std::vector<std::string> XmlUnpacker::readDictionary() {
    return step([this](detail::PackedReader& r) {
        r.readDictionary();
        dict.assign(r.dict.begin(), r.dict.end());
        return dict;
    });
}

std::string XmlUnpacker::readASCIIZ() {
    return step([](detail::PackedReader& r) { return std::string(r.readASCIIZ()); });
}

// Adds to what base holds: its text is replaced only when the record brings one, and the record's
// children go after those already there.
void XmlUnpacker::readElement(Element& base) {
    step([&](detail::PackedReader& r) {
        r.setDictionary(dict);
        Element read;
        r.readElement(read);
        // Copies: the element read lives in the reader's storage, base is the caller's.
        if (read.text) {
            base.text = read.text;
        }
        for (const Element& child : read.children) {
            base.children.push_back(child);
        }
    });
}

XmlUnpacker::DataDescriptor XmlUnpacker::readDataDescriptor() {
    return step([](detail::PackedReader& r) { return r.readDataDescriptor(); });
}

std::vector<XmlUnpacker::ElementDescriptor> XmlUnpacker::readElementDescriptors(std::size_t count) {
    return step([&](detail::PackedReader& r) { return r.readElementDescriptors(count); });
}

// The returned end is the offset to pass for the next value, because descriptor ends count from
// the start of the record's values: ends 4 and 10 mean lengths 4 and 6.
std::uint32_t XmlUnpacker::readData(Element& element, std::uint32_t offset, const DataDescriptor& descriptor) {
    return step([&](detail::PackedReader& r) {
        r.setDictionary(dict);
        Element read;
        std::uint32_t end = r.readData(read, offset, descriptor);
        if (read.text) {
            element.text = read.text;
        }
        for (const Element& child : read.children) {
            element.children.push_back(child);
        }
        return end;
    });
}

std::string XmlUnpacker::readString(std::size_t length) {
    return step([&](detail::PackedReader& r) { return std::string(r.readString(length)); });
}

std::variant<std::int64_t, std::uint64_t> XmlUnpacker::readNumber(std::size_t length) {
    return step([&](detail::PackedReader& r) { return r.readNumber(length); });
}

std::string XmlUnpacker::readFloat(std::size_t length) {
    return step([&](detail::PackedReader& r) { return std::string(r.readFloat(length)); });
}

int XmlUnpacker::readBoolean(std::size_t length) {
    return step([&](detail::PackedReader& r) { return r.readBoolean(length); });
}

std::string XmlUnpacker::readBase64(std::size_t length) {
    return step([&](detail::PackedReader& r) { return std::string(r.readBase64(length)); });
}

Element readXml(ByteView bytes, std::string_view name, const XmlOptions& options) {
    return decode(bytes, name, options, nullptr);
}

Element readXml(const std::filesystem::path& input_file, const XmlOptions& options) {
    FileBytes file(input_file);
    return decode(file.view(), platform::utf8(input_file), options, nullptr, &file);
}

Element readXml(const std::filesystem::path& input_file) {
    return readXml(input_file, XmlOptions{});
}

std::string toXmlText(const Element& root) {
    std::string text;
    // With SIZE_MAX as the chunk the buffer is not cleared midway, so text ends up holding the
    // whole document and the sink has nothing to do.
    writeText(root, text, SIZE_MAX, [](std::string_view) {});
    return text;
}

std::string toIndentedXmlText(const Element& root) {
    std::string text;
    writeText(root, text, SIZE_MAX, [](std::string_view) {}, XmlWriter::Layout::Indented);
    return text;
}

void unpackXml(const std::filesystem::path& input_file, const std::filesystem::path& output_file,
               const XmlOptions& options) {
    // The input is decoded whole before the output is opened, so a malformed document fails
    // without touching the output file.
    Element root = readXml(input_file, options);
    AtomicFile file(output_file);
    // A bounded buffer handed to the file as it fills: the text is never whole in memory.
    constexpr std::size_t CHUNK = std::size_t(1) << 20;
    std::string buffer;
    buffer.reserve(CHUNK + CHUNK / 4);
    writeText(root, buffer, CHUNK, [&](std::string_view chunk) { file.write(chunk); });
    file.commit();
}

void unpackXml(const std::filesystem::path& input_file, const std::filesystem::path& output_file) {
    unpackXml(input_file, output_file, XmlOptions{});
}

}  // namespace varn
