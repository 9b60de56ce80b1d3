#pragma once

#include <cstdint>
#include <vector>

#include "app/line/modbus_line.h"
#include "app/line/pending_request.h"

namespace kv::app {

// The RTU frames of an exchange as they pass on the wire: slave address, function, fields,
// CRC low byte first. A frame that decoded is given back from its contents, which determine
// every byte of it.
std::vector<std::uint8_t> request_frame(int slave, const PendingRequest& request);
std::vector<std::uint8_t> answer_frame(int slave, const PendingRequest& request,
                                       const AnswerData& answer);
std::vector<std::uint8_t> exception_frame(int slave, const PendingRequest& request, int code);

// The Modbus function code of a request.
std::uint8_t function_code(ModbusRequestKind kind);

}  // namespace kv::app
