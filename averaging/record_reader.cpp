#include "record_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "number_parse.hpp"
#include "platform.hpp"
#include "quote.hpp"

namespace varnel {
namespace {

constexpr char end_of_text = 0x1A; // Ctrl-Z

std::string_view expected(int field)
{
    constexpr std::string_view names[] = {"an hour", "a separator after the hour", "a minute",
                                          "a separator after the minute", "a second", "a channel value"};
    return names[field];
}

// Counts the line feeds in [p, end), sixteen bytes at a time where it can.
std::uint64_t count_line_ends(const char* p, const char* end)
{
    std::uint64_t total = 0;
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        // Up to 255 blocks in byte-wide counters, then summed.
        const std::ptrdiff_t blocks = std::min<std::ptrdiff_t>((end - p) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (std::ptrdiff_t block = 0; block < blocks; ++block) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, line_feed));
        }
        p += 16 * blocks;
        // Two sums of eight counters each, in 16-bit lanes 0 and 4.
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        total += static_cast<std::uint64_t>(_mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4));
    }
#endif
    while (p != end) {
        const auto n = std::min<std::ptrdiff_t>(end - p, 255);
        unsigned char block = 0;
        for (std::ptrdiff_t i = 0; i < n; ++i)
            block = static_cast<unsigned char>(block + (p[i] == '\n'));
        total += block;
        p += n;
    }
    return total;
}

// The bytes from `p` up to the next white space, at most a screenful.
std::string quote(const char* p, const char* end)
{
    constexpr std::ptrdiff_t most = 20;
    const char* stop = p;
    while (stop != end && !is_space(*stop) && stop - p < most)
        ++stop;
    std::string out = escape_bytes(std::string_view(p, static_cast<std::size_t>(stop - p)));
    if (stop != end && !is_space(*stop))
        out += "...";
    return out;
}

} // namespace

long FileSource::read(char* buffer, std::size_t size)
{
    return platform::read(file_, buffer, size);
}

long MemorySource::read(char* buffer, std::size_t size)
{
    const std::size_t n = std::min({size, chunk_, data_.size()});
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return static_cast<long>(n);
}

RecordReader::RecordReader(ByteSource& source) : source_(source)
{
    pos_ = end_ = buffer_.data();
    std::memset(end_, 0, parse_padding);
}

// Moves the unread bytes to the front of the buffer and reads more behind
// them.  Everything before pos_ is dropped.
RecordReader::Fill RecordReader::fill()
{
    char* const buffer = buffer_.data();
    const char* counted = buffer;
    if (last_ != nullptr) {
        lines_before_ += count_line_ends(counted, last_);
        last_line_ = lines_before_ + 1;
        counted = last_;
        last_ = nullptr;
    }
    lines_before_ += count_line_ends(counted, pos_);
    const auto kept = static_cast<std::size_t>(end_ - pos_);
    if (kept == buffer_size)
        return Fill::full;
    std::memmove(buffer, pos_, kept);
    pos_ = buffer;
    end_ = buffer + kept;
    std::memset(end_, 0, parse_padding);

    const long n = source_.read(end_, buffer_size - kept);
    if (n < 0) {
        error_ = errno;
        return Fill::failed;
    }
    auto got = static_cast<std::size_t>(n);
    if (got == 0)
        at_end_ = true;
    // Text mode on the platform the files come from ends the data at a Ctrl-Z.
    if (const void* z = std::memchr(end_, end_of_text, got)) {
        got = static_cast<std::size_t>(static_cast<const char*>(z) - end_);
        at_end_ = true;
    }
    end_ += got;
    // The NUL that stops every scan, and zeros for the parsers to read ahead.
    std::memset(end_, 0, parse_padding);
    return got > 0 ? Fill::more : Fill::end;
}

// Skips white space.  Returns true when a byte of data follows; otherwise
// status_ says whether the data ended or the source failed.
bool RecordReader::skip_space()
{
    for (;;) {
        while (is_space(*pos_))
            ++pos_;
        if (pos_ != end_)
            return true;
        if (at_end_) {
            status_ = ReadStatus::end;
            return false;
        }
        if (fill() == Fill::failed) {
            status_ = ReadStatus::failed;
            return false;
        }
    }
}

bool RecordReader::skip_space_in(Field field)
{
    if (skip_space())
        return true;
    if (status_ == ReadStatus::end)
        report_end(field);
    return false;
}

// Takes the one character, whatever it is, that stands right after a number.
bool RecordReader::separator(Field field)
{
    while (pos_ == end_) {
        if (at_end_) {
            report_end(field);
            return false;
        }
        if (fill() == Fill::failed) {
            status_ = ReadStatus::failed;
            return false;
        }
    }
    last_ = pos_++;
    return true;
}

template <typename T, typename Parse>
bool RecordReader::number(Field field, T& out, Parse parse)
{
    for (;;) {
        const auto parsed = parse(pos_);
        if (parsed.end == end_ && !at_end_) {
            // The number may go on in bytes not read yet.
            switch (fill()) {
            case Fill::more:
            case Fill::end:
                continue;
            case Fill::failed:
                status_ = ReadStatus::failed;
                return false;
            case Fill::full:
                static_assert(RecordReader::buffer_size == 256 * 1024);
                report(field, " of at most 262144 characters", 0);
                return false;
            }
        }
        if (parsed.status == ParseStatus::ok) {
            out = parsed.value;
            last_ = parsed.end - 1;
            pos_ += parsed.end - pos_;
            return true;
        }
        if (parsed.status == ParseStatus::out_of_range) {
            report(field, field == Field::channel ? " within the single-precision range" : " that fits in 32 bits", 0);
        } else {
            // Where the data ends inside the number, its last byte is the place.
            const char* at = parsed.end == end_ ? parsed.end - 1 : parsed.end;
            report(field, "", static_cast<std::size_t>(at - pos_));
        }
        return false;
    }
}

// Parses the record at `p` when the whole of it is buffered and fits the
// format, without a single refill; returns its end, or nullptr to leave the
// record to the careful path, which then reads it afresh.  No field is
// checked against end_ on its own: a field that reaches the NUL there ends
// the record at or beyond end_, or makes a later field fail, since no number
// goes on past the NUL and the padding behind it.
const char* RecordReader::parse_buffered(const char* p, SampleRecord& record) const
{
    const auto skip_space = [&p] {
        while (is_space(*p))
            ++p;
    };
    const auto integer = [&p, &skip_space](std::int32_t& out) {
        skip_space();
        const auto parsed = parse_int32(p);
        out = parsed.value;
        p = parsed.end;
        return parsed.status == ParseStatus::ok;
    };
    // A separator is the byte right after its number, whatever it is.
    if (!integer(record.hour))
        return nullptr;
    ++p;
    if (!integer(record.minute))
        return nullptr;
    ++p;
    if (!integer(record.second))
        return nullptr;
    for (float& value : record.channel) {
        skip_space();
        const auto parsed = parse_float(p);
        if (parsed.status != ParseStatus::ok)
            return nullptr;
        value = parsed.value;
        p = parsed.end;
    }
    return p < end_ ? p : nullptr;
}

ReadStatus RecordReader::read(SampleRecord& record)
{
    // The last two layouts: a value that wavers around zero, or around a
    // power of ten, switches between two.
    for (const std::size_t which : {newest_shape_, 1 - newest_shape_}) {
        if (const char* next = shapes_[which].read(pos_, end_, record)) {
            pos_ += next - pos_;
            newest_shape_ = which;
            shape_misses_ = 0;
            return ReadStatus::record;
        }
    }
    if (const char* next = parse_buffered(pos_, record)) {
        // Learn the new layout in place of the older one, but not on every
        // record when the layouts keep changing.
        ++shape_misses_;
        if ((shape_misses_ <= 4 || shape_misses_ % 64 == 0) && shapes_[1 - newest_shape_].learn(pos_, end_))
            newest_shape_ = 1 - newest_shape_;
        pos_ += next - pos_;
        return ReadStatus::record;
    }
    return read_carefully(record);
}

ReadStatus RecordReader::read_carefully(SampleRecord& record)
{
    last_ = nullptr;
    if (!skip_space())
        return status_;
    const auto integer = [](const char* p) { return parse_int32(p); };
    const auto real = [](const char* p) { return parse_float(p); };
    if (!number(Field::hour, record.hour, integer) || !separator(Field::hour_separator)
        || !skip_space_in(Field::minute) || !number(Field::minute, record.minute, integer)
        || !separator(Field::minute_separator) || !skip_space_in(Field::second)
        || !number(Field::second, record.second, integer))
        return status_;
    for (float& value : record.channel)
        if (!skip_space_in(Field::channel) || !number(Field::channel, value, real))
            return status_;
    return ReadStatus::record;
}

std::uint64_t RecordReader::line_of(const char* p) const
{
    return lines_before_ + count_line_ends(buffer_.data(), p) + 1;
}

void RecordReader::report_end(Field field)
{
    status_ = ReadStatus::malformed;
    malformed_.line = last_ != nullptr ? line_of(last_) : last_line_;
    malformed_.what = "expected ";
    malformed_.what += expected(static_cast<int>(field));
    malformed_.what += ", found end of file";
}

// Reports the field that starts at pos_; the first byte that does not fit
// lies `at_offset` bytes further on.
void RecordReader::report(Field field, std::string_view problem, std::size_t at_offset)
{
    // Read a little ahead, so that the quote does not depend on where a
    // refill happened to fall.
    while (end_ - pos_ < 32 && !at_end_ && fill() == Fill::more) {
    }
    status_ = ReadStatus::malformed;
    malformed_.line = line_of(pos_ + at_offset);
    malformed_.what = "expected ";
    malformed_.what += expected(static_cast<int>(field));
    malformed_.what += problem;
    malformed_.what += ", found '";
    malformed_.what += quote(pos_, end_);
    malformed_.what += "'";
}

} // namespace varnel
