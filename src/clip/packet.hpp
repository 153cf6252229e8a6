#pragma once
// One encoded packet held by reference count. Copies are further references to the same
// AVPacket (no payload is copied); the last one to go frees it, on whatever thread that is.

#include <cstdint>
#include <memory>

#include "ff/av_ptr.hpp"

namespace brenvik::clip {

class Packet {
  public:
    explicit Packet(ff::PacketPtr packet) : packet_(std::move(packet)) {}

    int64_t pts() const { return packet_->pts; }
    int64_t duration() const { return packet_->duration; }
    int size() const { return packet_->size; }
    bool is_key() const { return (packet_->flags & AV_PKT_FLAG_KEY) != 0; }
    const AVPacket& av() const { return *packet_; }

  private:
    std::shared_ptr<const AVPacket> packet_;
};

}  // namespace brenvik::clip
