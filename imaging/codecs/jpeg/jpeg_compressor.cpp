#include "imaging/codecs/jpeg/jpeg_compressor.h"

#include <span>

namespace imaging::jpeg {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

}  // namespace

Compressor::Compressor(ByteSink& sink) : sink_(sink), buffer_(kBufferBytes) {
    destination_.pub.init_destination = start_buffer;
    destination_.pub.empty_output_buffer = deliver_full_buffer;
    destination_.pub.term_destination = deliver_rest;
    destination_.owner = this;
    cinfo().dest = &destination_.pub;
}

Compressor& Compressor::of(j_compress_ptr cinfo) { return *reinterpret_cast<Destination*>(cinfo->dest)->owner; }

void Compressor::start_buffer(j_compress_ptr cinfo) {
    Compressor& c = of(cinfo);
    c.destination_.pub.next_output_byte = c.buffer_.data();
    c.destination_.pub.free_in_buffer = c.buffer_.size();
}

// libjpeg asks for the whole buffer to be taken, whatever it says is free.
boolean Compressor::deliver_full_buffer(j_compress_ptr cinfo) {
    of(cinfo).deliver(cinfo, of(cinfo).buffer_.size());
    start_buffer(cinfo);
    return TRUE;
}

void Compressor::deliver_rest(j_compress_ptr cinfo) {
    Compressor& c = of(cinfo);
    c.deliver(cinfo, c.buffer_.size() - c.destination_.pub.free_in_buffer);
}

void Compressor::deliver(j_compress_ptr cinfo, std::size_t bytes) {
    if (append(bytes)) return;
    fail_with(reinterpret_cast<j_common_ptr>(cinfo), "the output could not be written");
}

// Outside the jump: the exception is caught and kept here, so that none is
// alive when libjpeg's call is left.
bool Compressor::append(std::size_t bytes) {
    try {
        sink_.append(std::span<const std::uint8_t>(buffer_.data(), bytes));
        return true;
    } catch (...) {
        sink_failure_ = std::current_exception();
        return false;
    }
}

}  // namespace imaging::jpeg
