#include "output_file.h"

#include "description.h"
#include "interrupts.h"
#include "names.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace recording {

namespace {

// An ostream's buffer over a File, so that the writers stay plain ostream
// code while the file is opened and replaced as the outputs need.
class FileBuffer : public std::streambuf {
  public:
    explicit FileBuffer(File &file)
        : file_(file), buffer_(size_t{64} * 1024), position_(file.origin()), whole_(file.uncertain_placement()) {
        restart();
    }

    const std::string &error() const { return error_; }
    // Where the next byte goes: the origin and the bytes written so far,
    // the buffered ones included.
    uint64_t position() const { return position_ + static_cast<uint64_t>(pptr() - pbase()); }
    // Forgets the buffered bytes and cuts the file at `size`.
    std::string cut(uint64_t size) {
        restart();
        error_ = file_.truncate(size);
        if (error_.empty()) {
            error_ = file_.seek(static_cast<int64_t>(size), false, position_);
        }
        return error_;
    }

  protected:
    int_type overflow(int_type c) override {
        if (whole_) {
            grow(1);
        } else if (!flush_buffer()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char *bytes, std::streamsize count) override {
        const auto size = static_cast<size_t>(count);
        if (whole_) {
            grow(size);
        } else if (size > static_cast<size_t>(epptr() - pptr())) {
            if (!flush_buffer()) {
                return 0;
            }
            if (size >= buffer_.size()) {
                return put_to_file(bytes, size) ? count : 0;
            }
        }
        std::memcpy(pptr(), bytes, size);
        pbump(static_cast<int>(size));
        return count;
    }

    int sync() override { return flush_buffer() ? 0 : -1; }

    pos_type seekoff(off_type offset, std::ios::seekdir direction, std::ios::openmode) override {
        if (direction == std::ios::cur && offset == 0) {
            return file_.seekable() ? pos_type(static_cast<off_type>(position())) : pos_type(off_type(-1));
        }
        if (!flush_buffer() || !file_.seekable() || direction == std::ios::cur) {
            return pos_type(off_type(-1));
        }
        error_ = file_.seek(offset, direction == std::ios::end, position_);
        return error_.empty() ? pos_type(static_cast<off_type>(position_)) : pos_type(off_type(-1));
    }

    pos_type seekpos(pos_type position, std::ios::openmode which) override {
        return seekoff(off_type(position), std::ios::beg, which);
    }

  private:
    void restart() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    // A file that takes each write whole gets what was put since the last
    // flush in one write.
    void grow(size_t more) {
        const auto used = static_cast<size_t>(pptr() - pbase());
        if (used + more <= buffer_.size()) {
            return;
        }
        buffer_.resize(std::max(2 * buffer_.size(), used + more));
        restart();
        pbump(static_cast<int>(used));
    }

    bool put_to_file(const char *bytes, size_t size) {
        size_t written = 0;
        error_ = file_.write_all(bytes, size, written);
        position_ += written;
        return error_.empty();
    }

    bool flush_buffer() {
        const auto pending = static_cast<size_t>(pptr() - pbase());
        restart();
        return pending == 0 || put_to_file(buffer_.data(), pending);
    }

    File &file_;
    std::vector<char> buffer_;
    uint64_t position_ = 0;
    bool whole_;
    std::string error_;
};

FileBuffer &buffer_of(std::ostream &stream) { return static_cast<FileBuffer &>(*stream.rdbuf()); }

// "folder/take.wav" as "folder/take (2).wav".
std::string numbered_name(const std::string &path, int number) {
    const size_t separator = path.find_last_of(path_separators);
    const size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name_start) {
        dot = path.size();
    }
    return path.substr(0, dot) + " (" + std::to_string(number) + ")" + path.substr(dot);
}

} // namespace

OutputFile::OutputFile(const OutputRequest &request, const StreamShape &shape, std::optional<uint64_t> planned_samples,
                       const RecordingDescription *description)
    : request_(request), shape_(shape), planned_samples_(planned_samples), description_(description),
      completed_path_(request.path) {}

// A run that ends without settling its outputs (memory that cannot be had)
// leaves no temporary file that holds nothing.
OutputFile::~OutputFile() {
    if (samples_held_ == 0) {
        discard();
    }
}

std::string OutputFile::failure(const std::string &doing, const std::string &reason) const {
    std::string message =
        "cannot " + doing + " " + format_name(request_.format) + " output " + quoted_name(request_.path);
    // A temporary file that holds no sample is removed: only one that stays
    // is named.
    if (!temporary_path_.empty() && samples_held_ != 0) {
        message += " (as " + quoted_name(temporary_path_) + ")";
    }
    return reason.empty() ? message : message + ": " + reason;
}

std::string OutputFile::inspect() {
    facts_ = inspect_path(request_.path);
    if (!facts_.problem.empty()) {
        return failure("write", facts_.problem);
    }
    switch (facts_.kind) {
    case FileKind::directory:
        return failure("write", "it is a folder");
    case FileKind::other:
        return failure("write", "it is neither a file nor a device or pipe");
    case FileKind::stream:
        direct_ = true;
        break;
    case FileKind::absent:
    case FileKind::regular:
        direct_ = facts_.descriptor.has_value();
        break;
    }
    return {};
}

std::string OutputFile::open() {
    std::string error;
    if (facts_.descriptor) {
        file_ = File::open_descriptor(*facts_.descriptor);
    } else if (direct_) {
        error = File::open_stream(request_.path, file_);
    } else {
        error = File::create_beside(facts_.resolved, file_, temporary_path_);
        if (!error.empty()) {
            temporary_path_.clear();
            return failure("create a file for", "in " + quoted_name(facts_.folder) + ": " + error);
        }
    }
    if (!error.empty()) {
        return failure("open", error);
    }
    if (request_.format != OutputFormat::csv && file_.terminal()) {
        return failure("write", "it is a terminal, which binary samples would garble; send them to a file or pipe");
    }
    if (request_.format == OutputFormat::wav && !planned_samples_ && file_.uncertain_placement()) {
        return failure("write", "it is a file whose writes may all land at its end unseen (as a shell's '>>' opens "
                                "it under Wine), so the header of a recording until interrupted could not be "
                                "completed; give a count (--samples or --seconds), or a file of its own (--wav FILE)");
    }
    buffer_ = std::make_unique<FileBuffer>(file_);
    stream_.rdbuf(buffer_.get());
    writer_ =
        make_writer(request_.format, shape_, stream_, HeaderPlan{file_.seekable(), planned_samples_}, description_);
    stream_.flush();
    if (!stream_) {
        failed_ = true;
        return failure("write", buffer_of(stream_).error());
    }
    held_bytes_ = buffer_of(stream_).position();
    checkpoint_due_ = std::chrono::steady_clock::now() + checkpoint_interval;
    return {};
}

std::string OutputFile::write(const uint8_t *samples, size_t count, size_t block_samples) {
    if (failed_) {
        return {};
    }
    // Text goes out block by block, so that a failure keeps exactly the
    // blocks before it, and so does everything for a file that takes each
    // write whole or not at all. Samples as they are go out in one write,
    // the larger the faster, and a failure keeps the whole blocks that
    // reached the file.
    const bool text = request_.format == OutputFormat::csv;
    const size_t step = text || file_.uncertain_placement() ? block_samples : count;
    for (size_t done = 0; done < count; done += step) {
        const size_t part = std::min(step, count - done);
        writer_->write(samples + 2 * done, part);
        writer_->flush();
        stream_.flush();
        if (!stream_) {
            failed_ = true;
            reader_left_ = file_.reader_gone() && interrupt_received();
            if (!text) {
                const uint64_t reached = buffer_of(stream_).position() - held_bytes_;
                const uint64_t whole_samples = reached / (2 * block_samples) * block_samples;
                samples_held_ += whole_samples;
                held_bytes_ += 2 * whole_samples;
            }
            return reader_left_ ? std::string() : failure("write", buffer_of(stream_).error());
        }
        samples_held_ += part;
        held_bytes_ = buffer_of(stream_).position();
        if (text) {
            remember_line_end();
        }
    }
    return !on_disk() || std::chrono::steady_clock::now() < checkpoint_due_ ? std::string() : checkpoint();
}

std::string OutputFile::checkpoint() {
    checkpoint_due_ = std::chrono::steady_clock::now() + checkpoint_interval;
    writer_->update_header(samples_held_);
    stream_.flush();
    const std::string error = stream_ ? file_.sync() : buffer_of(stream_).error();
    if (!error.empty()) {
        failed_ = true;
        return failure("write", error);
    }
    return {};
}

std::string OutputFile::finish(bool keeping) {
    if (!writer_) {
        return file_.close();
    }
    std::string error;
    if (failed_ && file_.regular()) {
        // The block that failed is cut off, so the header matches the rest.
        stream_.clear();
        error = buffer_of(stream_).cut(held_bytes_);
    }
    // An output that takes no more keeps the header it has.
    const bool finishes = error.empty() && (!failed_ || file_.seekable());
    if (finishes ? !writer_->finish(samples_held_) : !writer_->header_matches(samples_held_)) {
        header_note_ =
            "its header, written first, announces " + std::to_string(planned_samples_.value_or(0)) + " samples";
    }
    if (finishes) {
        stream_.flush();
        if (!stream_) {
            error = buffer_of(stream_).error();
        }
    }
    // What follows the samples (a WAV file's description, a CSV file's last
    // comment) may not fit on a full disk: the last frames make room for it
    // where they can, or else the file is cut back to its samples, with a
    // header to match.
    if (!error.empty() && failed_ && request_.format != OutputFormat::raw && description_ != nullptr &&
        file_.regular() && file_.seekable()) {
        const std::string full_disk_error = error;
        if (describe_in_freed_room([this] {
                stream_.clear();
                writer_->finish(samples_held_);
                stream_.flush();
                return static_cast<bool>(stream_);
            })) {
            error.clear();
        } else {
            error = full_disk_error;
        }
    }
    if (!error.empty() && file_.regular() && file_.seekable()) {
        stream_.clear();
        if (buffer_of(stream_).cut(held_bytes_).empty()) {
            writer_->update_header(samples_held_);
            stream_.flush();
            if (stream_) {
                header_note_ = "what describes it after its samples did not fit (" + error + ")";
                error.clear();
            }
        }
    }
    follow_moves();
    // A raw file cut short keeps its temporary name, and its description
    // beside it.
    if (error.empty() && keeping && !temporary_path_.empty()) {
        error = describe_raw_file(temporary_path_);
        if (!error.empty() && failed_ && file_.regular() && file_.seekable() &&
            describe_in_freed_room([this] { return describe_raw_file(temporary_path_).empty(); })) {
            error.clear();
        }
    }
    // A file must be on disk before its name replaces the old one, or a
    // crash soon after could leave an empty file where the old one was.
    if (error.empty() && on_disk()) {
        error = file_.sync();
    }
    const std::string close_error = file_.close();
    if (error.empty()) {
        error = close_error;
    }
    if (error.empty() && moved_ && temporary_path_.empty()) {
        error = "its temporary file was removed during the run";
    }
    return error.empty() ? std::string() : failure("complete", error);
}

void OutputFile::remember_line_end() {
    line_ends_.push_back({held_bytes_, samples_held_});
    while (line_ends_.size() > 1 && held_bytes_ - line_ends_[1].bytes >= most_room_freed) {
        line_ends_.pop_front();
    }
}

std::optional<OutputFile::HeldEnd> OutputFile::end_before(uint64_t room) const {
    if (request_.format != OutputFormat::csv) {
        const uint64_t frame_bytes = 2 * uint64_t{shape_.channels};
        const uint64_t frames = samples_held_ / shape_.channels;
        const uint64_t kept_frames = frames - std::min(frames, (room + frame_bytes - 1) / frame_bytes);
        const uint64_t samples_start = held_bytes_ - 2 * samples_held_;
        return HeldEnd{samples_start + kept_frames * frame_bytes, kept_frames * shape_.channels};
    }
    // A text file is cut where a block of its lines ended.
    for (auto end = line_ends_.rbegin(); end != line_ends_.rend(); ++end) {
        if (end->bytes + room <= held_bytes_) {
            return *end;
        }
    }
    return std::nullopt;
}

bool OutputFile::describe_in_freed_room(const std::function<bool()> &describe) {
    // Cutting a file back frees whole blocks of its file system only.
    constexpr uint64_t first_room = 4096;
    const uint64_t frames = samples_held_ / shape_.channels;
    for (uint64_t room = first_room; room <= most_room_freed; room *= 2) {
        const std::optional<HeldEnd> end = end_before(room);
        if (!end) {
            return false;
        }
        stream_.clear();
        if (!buffer_of(stream_).cut(end->bytes).empty()) {
            return false;
        }
        held_bytes_ = end->bytes;
        samples_held_ = end->samples;
        if (describe()) {
            header_note_ = "its last " + std::to_string(frames - samples_held_ / shape_.channels) +
                           " frames made room for what describes it on the full disk";
            return true;
        }
        if (samples_held_ == 0) {
            return false;
        }
    }
    return false;
}

void OutputFile::follow_moves() {
    if (temporary_path_.empty() || !file_.is_open()) {
        return;
    }
    if (auto now = file_.moved_from(temporary_path_)) {
        temporary_path_ = std::move(*now);
        moved_ = true;
    }
}

std::string OutputFile::describe_raw_file(const std::string &raw_path) const {
    if (request_.format != OutputFormat::raw || description_ == nullptr || direct_) {
        return {};
    }
    const std::string target = raw_path + ".json";
    const std::string text = description_json(*description_, samples_held_ / shape_.channels) + "\n";
    File file;
    std::string temporary;
    std::string error = File::create_beside(target, file, temporary);
    size_t written = 0;
    if (error.empty()) {
        error = file.write_all(text.data(), text.size(), written);
    }
    if (error.empty()) {
        error = file.sync();
    }
    const std::string close_error = file.close();
    if (error.empty()) {
        error = close_error;
    }
    // Where the output never replaces a file, neither does its description.
    bool taken = false;
    if (error.empty()) {
        error = request_.replaces ? rename_replacing(temporary, target) : rename_unless_taken(temporary, target, taken);
    }
    if (error.empty() && taken) {
        return "another file has the name " + quoted_name(target) + " and is left as it is; the description is " +
               quoted_name(temporary);
    }
    if (!error.empty()) {
        if (!temporary.empty()) {
            remove_file(temporary);
        }
        return "cannot write the description " + quoted_name(target) + ": " + error;
    }
    return {};
}

std::string OutputFile::complete() {
    std::string error = finish();
    if (!error.empty() || direct_) {
        return error;
    }
    // The target's folder is elsewhere now, or another one has its name:
    // the file stays where it is.
    if (moved_) {
        return "cannot rename the complete file to " + quoted_name(request_.path) +
               ": its folder was moved or renamed during the run; it is now " + quoted_name(temporary_path_);
    }
    std::string renamed = facts_.resolved;
    error = request_.replaces ? rename_replacing(temporary_path_, renamed) : rename_to_a_free_name(renamed);
    if (!error.empty()) {
        describe_raw_file(temporary_path_);
        return "cannot rename " + quoted_name(temporary_path_) + " to " + quoted_name(request_.path) + ": " + error +
               "; the complete file stays as " + quoted_name(temporary_path_);
    }
    temporary_path_.clear();
    error = describe_raw_file(renamed);
    if (!error.empty()) {
        return error;
    }
    error = sync_folder(facts_.folder);
    if (!error.empty()) {
        return "renamed " + quoted_name(request_.path) + ", but its folder " + quoted_name(facts_.folder) +
               " cannot be flushed to disk: " + error;
    }
    return {};
}

std::string OutputFile::rename_to_a_free_name(std::string &renamed) {
    bool taken = false;
    std::string error = rename_unless_taken(temporary_path_, renamed, taken);
    for (int number = 2; error.empty() && taken && number < 2 + name_attempts; ++number) {
        renamed = numbered_name(facts_.resolved, number);
        error = rename_unless_taken(temporary_path_, renamed, taken);
        if (error.empty() && !taken) {
            completed_path_ = numbered_name(request_.path, number);
            name_note_ = "another file took the name " + quoted_name(request_.path) +
                         " during the recording and is left as it is";
        }
    }
    if (error.empty() && taken) {
        error = "other files took it and the next " + std::to_string(name_attempts) + " numbered names";
    }
    return error;
}

std::string OutputFile::keep() { return finish(true); }

void OutputFile::discard() {
    follow_moves();
    file_.close();
    if (!temporary_path_.empty()) {
        remove_file(temporary_path_);
        temporary_path_.clear();
    }
}

} // namespace recording
