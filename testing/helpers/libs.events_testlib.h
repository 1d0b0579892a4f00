// libs.events_testlib.h: helpers of the event log tests: reading event lines from text,
// writing records to text, and the write-read-write check of a record.
#pragma once

#include "libs.events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace evtest {

// A text value in a record that the writer only reads.
inline char *S(const char *s) {
  return const_cast<char *>(s);
}

// A stream over a copy of text; closed when it goes out of scope.
class TextStream {
public:
  explicit TextStream(std::string text) : text_(std::move(text)) {
    fp_ = text_.empty() ? fopen("/dev/null", "r") : fmemopen(text_.data(), text_.size(), "r");
  }
  ~TextStream() {
    if (fp_) fclose(fp_);
  }
  TextStream(const TextStream &) = delete;
  TextStream &operator=(const TextStream &) = delete;
  FILE *fp() const { return fp_; }

private:
  std::string text_;
  FILE *fp_;
};

// Collects what is written to its stream.
class TextSink {
public:
  TextSink() : fp_(open_memstream(&buf_, &len_)) {}
  ~TextSink() {
    if (fp_) fclose(fp_);
    free(buf_);
  }
  TextSink(const TextSink &) = delete;
  TextSink &operator=(const TextSink &) = delete;
  FILE *fp() const { return fp_; }
  std::string text() {
    fflush(fp_);
    return std::string(buf_, len_);
  }

private:
  char *buf_ = nullptr;
  size_t len_ = 0;
  FILE *fp_;
};

// The first event of text, or null with vnserrno set. Valid until the next read.
inline eventRec *readOne(const std::string &text) {
  TextStream in(text);
  int lineNum = 0;
  return vnGetEventRec(in.fp(), &lineNum);
}

// The line a record is written as; an empty text when the writer failed.
inline std::string writeOne(eventRec *rec) {
  TextSink out;
  if (vnPutEventRec(out.fp(), rec) != 0) return {};
  return out.text();
}

// A record of the given type with its version and time set and its fields zeroed.
inline eventRec blank(int type, const char *version = "10260", time_t when = 1700000000) {
  eventRec rec{};
  rec.type = type;
  snprintf(rec.version, sizeof(rec.version), "%s", version);
  rec.eventTime = when;
  return rec;
}

// Writes a record, reads the line back and writes what was read: both lines must be
// the same, so every field the writer puts out is read into its own place.
inline std::string expectRoundTrip(eventRec *rec) {
  std::string first = writeOne(rec);
  EXPECT_FALSE(first.empty()) << "type " << rec->type << " vnserrno " << vnserrno;
  EXPECT_EQ(first.back(), '\n');
  eventRec *back = readOne(first);
  EXPECT_NE(back, nullptr) << first << " vnserrno " << vnserrno;
  if (!back) return first;
  EXPECT_EQ(back->type, rec->type);
  std::string second = writeOne(back);
  EXPECT_EQ(second, first);
  return first;
}

} // namespace evtest
