#pragma once
// TextCodec: bytes of a file to text and back in one encoding, through ICU's converters,
// and the guess of a file's encoding from its first bytes.
#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace qvl::ui {

class TextCodec {
public:
    // `name` is an ICU converter name ("UTF-8", "UTF-16LE", "windows-1252", ...); an
    // unknown one falls back to ISO-8859-1, which decodes every byte.
    explicit TextCodec(const std::string& name);
    ~TextCodec();
    TextCodec(const TextCodec&) = delete;
    TextCodec& operator=(const TextCodec&) = delete;

    const std::string& name() const { return name_; }
    // Invalid bytes become U+FFFD; nothing is dropped silently.
    QString decode(std::string_view bytes) const;
    QByteArray encode(const QString& text) const;
    // Bytes per code unit, for finding line ends: 2 for UTF-16, else 1.
    int unit() const { return unit_; }
    // The bytes of a line feed in this encoding.
    const std::string& newline() const { return newline_; }

private:
    std::string name_;
    struct Close {
        void operator()(UConverter* converter) const;
    };
    std::unique_ptr<UConverter, Close> converter_;
    int unit_ = 1;
    std::string newline_ = "\n";
};

struct EncodingGuess {
    std::string name;
    std::size_t bom_length = 0; // bytes of a byte-order mark at the start, not shown
};

// From the first bytes of a file: a byte-order mark (UTF-8, UTF-16), else UTF-8 when
// they are valid UTF-8, else the locale's encoding (windows-1252 where the locale is
// UTF-8 itself, which the bytes are not).
EncodingGuess guess_encoding(std::string_view head);
// NUL bytes in text that is not UTF-16: a file better shown as hex.
bool looks_binary(std::string_view head, const EncodingGuess& guess);
// The encodings the viewer offers in its menu.
const std::vector<std::string>& offered_encodings();

} // namespace qvl::ui
