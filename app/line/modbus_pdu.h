#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/line/pending_request.h"

namespace kv::app {

struct AnswerData;
struct LineError;

// Whether a request of `kind` reads, and whether what it reads is bits (coils, discrete
// inputs).
bool is_read(ModbusRequestKind kind);
bool reads_bits(ModbusRequestKind kind);

// The protocol data unit of a request: function code and data, without the slave address
// and the checksum that the transport adds.
std::vector<std::uint8_t> request_pdu(const PendingRequest& request);

// Reads the answer's protocol data unit into `answer`, or says why it is no answer to
// `request`: an exception, another function, a length or byte count that does not match, a
// write naming another address. A write's answer is kept as the device reads it:
//   write single coil:        w0 = 1 for 0xFF00, 0 for 0x0000, otherwise the echoed value
//   write single register:    w0 = the echoed value
//   write multiple registers: w0 = 16, w1 = the echoed quantity
//   write multiple coils:     w0 = 15, w1 = the echoed quantity
std::optional<LineError> read_answer(const PendingRequest& request, const std::uint8_t* pdu,
                                     std::size_t length, AnswerData& answer);

// The same for a whole answer frame as the line read it, its checksum already checked:
// `header` bytes (at least one) that end in the slave address, the PDU, `checksum` bytes. A
// frame too short for its header and checksum, or of another slave than `slave`, is none.
std::optional<LineError> read_answer_frame(const PendingRequest& request, int slave,
                                           const std::uint8_t* frame, std::size_t length,
                                           std::size_t header, std::size_t checksum,
                                           AnswerData& answer);

}  // namespace kv::app
