// An HTTP byte source over a socket that keeps a copy of every byte the reader takes, so tests can
// compare a header as it was sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "transport/http_message_reader.h"

namespace halvo::test {

class TRecordingSource : public IHttpByteSource {
 public:
  explicit TRecordingSource(TSocket& socket) : socket_(socket) {}
  size_t WaitForBytes() override { return socket_.WaitForBytes(); }
  std::vector<uint8_t> Peek(size_t count) override { return socket_.Peek(count); }
  void Take(TStream& dest, int64_t count) override {
    TMemoryStream taken;
    socket_.Take(taken, count);
    Taken += taken.ToString();
    taken.SetPosition(0);
    dest.CopyFrom(taken, 0);
  }
  std::string Taken;

 private:
  TSocketHttpByteSource socket_;
};

}  // namespace halvo::test
