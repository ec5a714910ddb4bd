#include "reading/record_reader.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "reading/buffered_records.hpp"
#include "reading/number_parse.hpp"
#include "record/escape_bytes.hpp"

namespace varnel {
namespace {

constexpr char end_of_text = 0x1A; // Ctrl-Z

// What a message shows of the bytes from `p`: up to the next white space,
// at most 20 bytes, with "..." when it goes on.
std::string shown_text(const char* p, const char* end)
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

long MemorySource::read(char* buffer, std::size_t size)
{
    const std::size_t n = std::min({size, chunk_, unread_.size()});
    std::memcpy(buffer, unread_.data(), n);
    unread_.remove_prefix(n);
    return static_cast<long>(n);
}

// Not zeroed: the reader writes what it reads, so only the pages a day
// reaches are touched.
RecordReader::Space::Space() : buffer_(new char[space_size])
{
}

RecordReader::RecordReader(ByteSource& source, Space& space, Acceleration acceleration)
    : RecordReader(source, &space, acceleration)
{
}

RecordReader::RecordReader(ByteSource& source, Acceleration acceleration) : RecordReader(source, nullptr, acceleration)
{
}

RecordReader::RecordReader(ByteSource& source, Space* lent, Acceleration acceleration)
    : source_(source), own_space_(lent != nullptr ? nullptr : std::make_unique<Space>()),
      space_(lent != nullptr ? *lent : *own_space_),
      accelerate_(acceleration == Acceleration::on && space_.accelerator_.reads()), count_later_(source.restartable())
{
    // What an earlier reader learnt in the space is not this one's.
    if (lent != nullptr)
        space_.accelerator_.forget();
    std::memset(data() - front_padding, 0, front_padding);
    pos_ = end_ = data();
    std::memset(end_, 0, parse_padding);
}

// Moves the unread bytes to the front of the buffer and reads more behind
// them.  Everything before pos_ is dropped.
RecordReader::Fill RecordReader::fill()
{
    char* const buffer = data();
    if (!count_later_) {
        const char* counted = buffer;
        if (last_ != nullptr) {
            lines_before_ += LayoutAccelerator::count_line_ends(counted, last_);
            last_line_ = lines_before_ + 1;
            counted = last_;
        }
        lines_before_ += LayoutAccelerator::count_line_ends(counted, pos_);
    }
    if (last_ != nullptr) {
        last_offset_ = offset_of(last_);
        last_ = nullptr;
    }
    dropped_ += static_cast<std::uint64_t>(pos_ - buffer);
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

// The cursor that refills the buffer wherever a record runs on past what
// is read, and reports the first byte that does not fit.
class RecordReader::Streaming {
public:
    explicit Streaming(RecordReader& reader) : r_(reader) {}

    // White space before a record; the data may end there.
    bool start()
    {
        r_.last_ = nullptr;
        return skip_space();
    }

    bool space(Field field)
    {
        if (skip_space())
            return true;
        if (r_.status_ == ReadStatus::end)
            r_.report_end(field);
        return false;
    }

    // The fields one by one, so that a refill may fall anywhere.
    bool short_time(SampleRecord&) { return false; }

    // Takes the one character, whatever it is, that stands right after a
    // number.
    bool separator(Field field)
    {
        while (r_.pos_ == r_.end_) {
            if (r_.at_end_) {
                r_.report_end(field);
                return false;
            }
            if (r_.fill() == Fill::failed) {
                r_.status_ = ReadStatus::failed;
                return false;
            }
        }
        r_.last_ = r_.pos_++;
        return true;
    }

    bool integer(Field field, std::int32_t& out)
    {
        return number(field, out, [](const char* p) { return parse_int32(p); });
    }
    bool real(Field field, float& out)
    {
        return number(field, out, [](const char* p) { return parse_float(p); });
    }

private:
    // Skips white space.  Returns true when a byte of data follows;
    // otherwise status_ says whether the data ended or the source failed.
    bool skip_space()
    {
        for (;;) {
            while (is_space(*r_.pos_))
                ++r_.pos_;
            if (r_.pos_ != r_.end_)
                return true;
            if (r_.at_end_) {
                r_.status_ = ReadStatus::end;
                return false;
            }
            if (r_.fill() == Fill::failed) {
                r_.status_ = ReadStatus::failed;
                return false;
            }
        }
    }

    template <typename T, typename Parse> bool number(Field field, T& out, Parse parse)
    {
        for (;;) {
            const auto parsed = parse(r_.pos_);
            if (parsed.end == r_.end_ && !r_.at_end_) {
                // The number may go on in bytes not read yet.
                switch (r_.fill()) {
                case Fill::more:
                case Fill::end:
                    continue;
                case Fill::failed:
                    r_.status_ = ReadStatus::failed;
                    return false;
                case Fill::full:
                    static_assert(RecordReader::max_number_length == 262144);
                    r_.report(field, " of at most 262144 characters");
                    return false;
                }
            }
            if (parsed.status == ParseStatus::ok) {
                out = parsed.value;
                r_.last_ = parsed.end - 1;
                r_.pos_ += parsed.end - r_.pos_;
                return true;
            }
            if (parsed.status == ParseStatus::out_of_range) {
                r_.report(field,
                          field == Field::channel ? " within the single-precision range" : " that fits in 32 bits");
            } else {
                r_.report(field, "");
            }
            return false;
        }
    }

    RecordReader& r_;
};

// The general parse of the records that lie whole in the buffer: the
// short forms of a channel value, then its long decimals, with nothing
// between them.
std::size_t read_buffered_records(const char*& from, const char* end, SampleRecord* records, std::size_t count)
{
    return read_records_with(from, end, records, count,
                             [](const char*, float&) { return static_cast<const char*>(nullptr); });
}

ReadStatus RecordReader::read(SampleRecord& record)
{
    std::size_t got = 0;
    return read_up_to(&record, 1, got);
}

ReadStatus RecordReader::read_some(SampleRecord* records, std::size_t& got)
{
    return read_up_to(records, batch_size, got);
}

// The accelerator reads what records it can; where it declines, the
// general parse reads one (or a run, while the accelerator rests), and so
// on while records lie whole in the buffer.
// A record that does not is left to the streaming cursor, alone.
ReadStatus RecordReader::read_up_to(SampleRecord* records, std::size_t count, std::size_t& got)
{
    got = 0;
    while (got < count) {
        if (accelerate_) {
            const char* p = pos_;
            got += space_.accelerator_.read_many(p, end_, records + got, count - got);
            pos_ += p - pos_;
            if (got == count)
                break;
        }
        // One record at a time where the accelerator may learn from it,
        // and runs of them while it rests.
        const std::size_t wanted = accelerate_ ? std::min(count - got, space_.accelerator_.general_run()) : count - got;
        const char* p = pos_;
        const std::size_t read = accelerate_ ? space_.accelerator_.read_general(p, end_, records + got, wanted)
                                             : read_buffered_records(p, end_, records + got, wanted);
        if (read == 0)
            break;
        if (accelerate_)
            space_.accelerator_.declined(pos_, end_, read);
        pos_ += p - pos_;
        got += read;
        if (read < wanted)
            break;
    }
    if (got > 0)
        return ReadStatus::record;
    const ReadStatus status = read_streaming(records[0]);
    got = status == ReadStatus::record ? 1 : 0;
    return status;
}

ReadStatus RecordReader::read_streaming(SampleRecord& record)
{
    Streaming streaming(*this);
    return parse_record(streaming, record) ? ReadStatus::record : status_;
}

// The line of the byte at `offset`.  Where the source can restart, its
// bytes are read a second time up to there, through the buffer, which
// then holds nothing of use: the reader is done.
std::uint64_t RecordReader::line_at(std::uint64_t offset)
{
    if (!count_later_)
        return lines_before_ + LayoutAccelerator::count_line_ends(data(), data() + (offset - dropped_)) + 1;
    std::uint64_t lines = 1;
    std::uint64_t seen = 0;
    if (!source_.restart())
        return 0;
    while (seen < offset) {
        const long n = source_.read(data(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, offset - seen)));
        if (n <= 0)
            break;
        lines += LayoutAccelerator::count_line_ends(data(), data() + n);
        seen += static_cast<std::uint64_t>(n);
    }
    pos_ = end_ = data();
    return lines;
}

void RecordReader::report_end(Field field)
{
    status_ = ReadStatus::malformed;
    malformed_.what = "expected ";
    malformed_.what += expected(field);
    malformed_.what += ", found end of file";
    if (last_ != nullptr)
        malformed_.line = line_at(offset_of(last_));
    else
        malformed_.line = count_later_ ? line_at(last_offset_) : last_line_;
}

// Reports the field that starts at pos_.  Its line is that of the first
// byte that does not fit, since a number never holds a line end.
void RecordReader::report(Field field, std::string_view problem)
{
    // Read a little ahead, so that the quote does not depend on where a
    // refill happened to fall.
    while (end_ - pos_ < 32 && !at_end_ && fill() == Fill::more) {}
    status_ = ReadStatus::malformed;
    malformed_.what = "expected ";
    malformed_.what += expected(field);
    malformed_.what += problem;
    malformed_.what += ", found '";
    malformed_.what += shown_text(pos_, end_);
    malformed_.what += "'";
    malformed_.line = line_at(offset_of(pos_));
}

} // namespace varnel
