// The interface's command to stop a conversation's running reply, and the calls the pump makes into the
// conversation engine each cycle. Any thread; the command never waits.
#pragma once

#include <string>

namespace cola {

// Flags the conversation in the process's cancellation set, then its in-flight task in the process queue: true only
// when a task of it was in flight and was not flagged yet.
bool dulvo_motor_cancelar(const std::string& conversacion_id);

// Hands the pump its steps of the conversation engine: the first sweep's claim rescue, the worker start and the
// seeding pass. Called once before the pump starts.
void instalar_en_el_bombeo();

}  // namespace cola
