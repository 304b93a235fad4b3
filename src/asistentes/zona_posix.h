// Offsets of a zone past the last transition its system tzdata file lists. The files list transitions up to 2037 and
// leave later years to the POSIX TZ rule at their end, which the date library does not read: without this, a zone
// with daylight saving time would keep its winter offset all year from 2038 on. Everything here answers like the
// library where the file has the answer. Safe on any thread (the rules read are kept behind a lock).
#pragma once

#include <chrono>

#include <date/tz.h>

namespace reportes::zona_posix {

// The zone's period that holds the instant.
date::sys_info info_en(const date::time_zone& zona, date::sys_seconds instante);

// The offset that places a local time as RFC 5545 places a DTSTART: the unique one; in a forward gap the offset in
// force before it; for a repeated time the one of its earlier instant.
std::chrono::seconds desfase_dtstart(const date::time_zone& zona, date::local_seconds local);

}  // namespace reportes::zona_posix
