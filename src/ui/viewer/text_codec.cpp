/*
 * Converts between file bytes and QString through one ICU converter per codec, and guesses from a
 * file's first bytes which encoding to use and whether hex suits it better. guess_encoding() comes
 * first, as looks_binary() needs its answer. Decoding and encoding change the converter's state
 * although the methods are const, so one codec must not be used by two threads at once.
 */
#include "ui/viewer/text_codec.h"

#include <unicode/ucnv.h>

#include <algorithm>

#include <langinfo.h>

namespace qvl::ui {

void TextCodec::Close::operator()(UConverter* converter) const
{
    ucnv_close(converter);
}

TextCodec::TextCodec(const std::string& name) : name_(name)
{
    UErrorCode status = U_ZERO_ERROR;
    converter_.reset(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !converter_) {
        status = U_ZERO_ERROR;
        // The name changes along with the converter, so name() tells the encoding in use, not the
        // one asked for.
        name_ = "ISO-8859-1";
        converter_.reset(ucnv_open(name_.c_str(), &status));
    }
    if (name_.starts_with("UTF-16")) {
        unit_ = 2;
        // The explicit length 2 is needed because a C string would end at the NUL: a line feed is
        // 00 0A in UTF-16BE and 0A 00 in little-endian order.
        newline_ = name_ == "UTF-16BE" ? std::string("\0\n", 2) : std::string("\n\0", 2);
    }
}

TextCodec::~TextCodec() = default;

QString TextCodec::decode(std::string_view bytes) const
{
    if (bytes.empty() || !converter_)
        return {};
    ucnv_reset(converter_.get());
    // Room for two UTF-16 units per byte and two more, so 3 bytes get 8 units; the text is cut to
    // the real length below.
    QString text(static_cast<qsizetype>(bytes.size()) * 2 + 2, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter_.get(), reinterpret_cast<UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    // Latin-1 maps each byte to one character, so a failed conversion still shows something for
    // every byte.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.truncate(length);
    return text;
}

QByteArray TextCodec::encode(const QString& text) const
{
    if (text.isEmpty() || !converter_)
        return {};
    ucnv_reset(converter_.get());
    QByteArray bytes(text.size() * 4 + 4, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter_.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                                           reinterpret_cast<const UChar*>(text.utf16()),
                                           static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return text.toUtf8();
    bytes.truncate(length);
    return bytes;
}

namespace {

bool valid_utf8_prefix(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length of the sequence: E2 is 1110 0010, so 3
        // bytes. A stray continuation byte such as 82 gives 0 and ends the test.
        const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0)
            return false;
        // A sequence cut by the end of the sample counts when what there is of it fits.
        const std::size_t present = std::min(length, text.size() - i);
        for (std::size_t k = 1; k < present; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        i += length;
    }
    return true;
}

} // namespace

EncodingGuess guess_encoding(std::string_view head)
{
    if (head.starts_with("\xEF\xBB\xBF"))
        return {"UTF-8", 3};
    if (head.starts_with("\xFF\xFE"))
        return {"UTF-16LE", 2};
    if (head.starts_with("\xFE\xFF"))
        return {"UTF-16BE", 2};
    if (valid_utf8_prefix(head))
        return {"UTF-8", 0};
    std::string locale = nl_langinfo(CODESET);
    // The bytes have just failed as UTF-8, so at least one is above 7F, and neither UTF-8 nor
    // ASCII (ANSI_X3.4-1968) can be their encoding.
    if (locale.empty() || locale == "UTF-8" || locale == "utf8" || locale == "ANSI_X3.4-1968")
        locale = "windows-1252";
    return {locale, 0};
}

bool looks_binary(std::string_view head, const EncodingGuess& guess)
{
    // ASCII text in UTF-16 is full of zero bytes ("A" is 41 00 in little-endian order), so the NUL
    // test below would take it for binary.
    if (guess.name.starts_with("UTF-16"))
        return false;
    return head.substr(0, 8192).find('\0') != std::string_view::npos;
}

const std::vector<std::string>& offered_encodings()
{
    static const std::vector<std::string> encodings = {
        "UTF-8",      "UTF-16LE", "UTF-16BE",  "ISO-8859-1", "ISO-8859-15", "windows-1252", "windows-1250",
        "windows-1251", "KOI8-R", "Shift_JIS", "EUC-JP",     "GB18030",     "Big5",         "EUC-KR",
    };
    return encodings;
}

} // namespace qvl::ui
