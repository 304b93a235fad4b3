// The seal of the running process: 32 lowercase hexadecimal characters, made on first use and unchanged for the life
// of the process. Conversation claims carry it, so a claim left by an earlier process can be told apart. Any thread.
#pragma once

#include <string>

namespace bombeo {

// Empty only when the system's random source failed at the first use.
const std::string& sello();

}  // namespace bombeo
