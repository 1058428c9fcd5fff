#include "app/common/Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/common/StopSignals.h"

OutputError::OutputError(int error)
    : std::runtime_error(std::string("cannot write the report: ") + std::strerror(error)), error_(error) {}

namespace {

bool outputClosed = false;  // standard output was closed at the start

void Check(bool ok) {
  if (!ok) throw OutputError(errno);
}

}  // namespace

void GuardStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    // open takes the lowest free number, which is fd: the lower ones are open.
    // Without /dev/null there is nothing better to do than go on.
    (void)open("/dev/null", O_RDONLY);
  }
}

void Print(const std::string& text) { Check(std::fputs(text.c_str(), stdout) != EOF); }

void Flush() { Check(std::fflush(stdout) == 0); }

OutputStream::OutputStream(std::function<void()> beforeWrite) : std::ostream(nullptr), buffer_(std::move(beforeWrite)) {
  rdbuf(&buffer_);
  exceptions(std::ios::badbit);  // so that an OutputError reaches the caller
}

std::streamsize OutputStream::Buffer::xsputn(const char* text, std::streamsize size) {
  if (beforeWrite_) beforeWrite_();
  Print(std::string(text, static_cast<std::size_t>(size)));
  return size;
}

OutputStream::Buffer::int_type OutputStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char one = traits_type::to_char_type(c);
  xsputn(&one, 1);
  return c;
}

int OutputStream::Buffer::sync() {
  Flush();
  return 0;
}

void CloseOutput() {
  Flush();
  Check(std::fclose(stdout) == 0);
}

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[i], 0 when none starts there (an ASCII byte, a stray continuation byte,
// an overlong form, a surrogate, a cut sequence, a code point above U+10FFFF).
std::size_t Utf8Sequence(const std::string& text, std::size_t i) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4                                   ? 4
                                                                                              : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The second byte's range, narrower after E0, ED, F0 and F4.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      shown += c;
      continue;
    }
    if (const std::size_t length = u >= 0x80 ? Utf8Sequence(text, i) : 0) {
      shown.append(text, i, length);
      i += length - 1;
      continue;
    }
    char escape[5];
    if (c == '\n') std::snprintf(escape, sizeof escape, "\\n");
    else if (c == '\t') std::snprintf(escape, sizeof escape, "\\t");
    else if (c == '\r') std::snprintf(escape, sizeof escape, "\\r");
    else std::snprintf(escape, sizeof escape, "\\x%02X", u);
    shown += escape;
  }
  return shown;
}

int OutputFailed(const OutputError& e) {
  // SIGPIPE can arrive as EPIPE where the parent left the signal ignored.
  if (e.error() == EPIPE) EndBySignal(SIGPIPE);
  // A stop signal interrupted a write blocked on a reader that stopped reading.
  if (const int signal = StopRequested(); signal && e.error() == EINTR) EndBySignal(signal);
  std::fprintf(stderr, "calibench: %s\n", e.what());
  return 1;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes all of `text` to `fd`; errno when that failed, else 0.
int WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string WriteClash(const std::string& path, const char* what,
                       const std::vector<std::pair<std::string, const char*>>& others) {
  struct stat out {};
  if (outputClosed || fstat(STDOUT_FILENO, &out) != 0)
    return std::string("standard output is closed, so ") + what +
           " would take its place and the report would go into it";
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return {};  // a new file is neither
  struct stat null {};
  // Both thrown away: nothing is lost.
  if (stat("/dev/null", &null) == 0 && SameFile(target, null)) return {};
  if (SameFile(target, out)) return "the same file as standard output, where the report goes";
  for (const auto& [other, name] : others) {
    struct stat file {};
    if (!other.empty() && stat(other.c_str(), &file) == 0 && SameFile(target, file))
      return std::string("the same file as ") + name + ", which writing " + what + " would overwrite";
  }
  return {};
}

OutputFile::OutputFile(const char* option, const std::string& path, const char* what,
                       const std::vector<std::pair<std::string, const char*>>& others)
    : option_(option), path_(path), what_(what) {
  if (const std::string clash = WriteClash(path, what, others); !clash.empty()) {
    Fail(clash);
    return;
  }
  // Not truncated here: that waits for the first write.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created_ = fd_ >= 0;
  if (fd_ < 0 && errno == EEXIST) fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  // A stop signal that interrupted an open blocked on a FIFO ends the program as it does.
  if (fd_ < 0 && !(errno == EINTR && StopRequested())) Fail(std::string("cannot write: ") + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  close(fd_);
  if (created_ && !written_) unlink(path_.c_str());
}

void OutputFile::Write(const std::string& text) {
  if (error_) return;
  buffer_ += text;
  if (buffer_.size() >= 65536) Flush();
}

void OutputFile::Flush() {
  if (error_ || buffer_.empty()) return;
  if (!written_) {
    written_ = true;
    struct stat st {};
    // A device or FIFO has nothing to empty.
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0) error_ = errno;
  }
  if (!error_) error_ = WriteAll(fd_, buffer_);
  buffer_.clear();
}

bool OutputFile::Close() {
  Flush();
  const int closed = close(fd_);
  if (closed != 0 && !error_) error_ = errno;
  fd_ = -1;
  if (created_ && !written_) unlink(path_.c_str());
  if (!error_ || (error_ == EINTR && StopRequested())) return true;
  Fail(std::string("writing ") + what_ + " failed: " + std::strerror(error_));
  return false;
}

void OutputFile::Fail(const std::string& reason) {
  std::fprintf(stderr, "calibench: %s: %s: %s\n", option_.c_str(), Printable(path_).c_str(), reason.c_str());
}

int OptionError(const std::string& message) {
  std::fprintf(stderr, "calibench: %s\ncalibench: run 'calibench --help' for the options and their ranges\n",
               Printable(message).c_str());
  return 2;
}
