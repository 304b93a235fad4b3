// Containment of an external child's process tree after its run: every process that descends from the child or
// carries the run's probe tag in its environment is killed, and the ones that outlive the killing are reported.
// Runs on the caller's thread; any number of containments may run at once, each with its own census and tag.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "platform/procesos.h"

namespace cli::contencion {

// Numbers the runs of this process; the last part of each probe tag.
extern std::atomic<std::uint64_t> SERIE;

// Process id to the start time it had when it entered; a pid whose start time changed is another process.
using Censo = std::map<std::uint32_t, std::uint64_t>;

// Adds every live descendant of every member, as the table shows them now.
void censar_arbol(Censo& censo, plataforma::TablaProcesos& tabla = plataforma::tabla_del_sistema());

// Adds every live process of `ids`, outside the census, whose environment holds the tag. An empty tag adds nothing.
void buscar_etiqueta(Censo& censo, std::string_view etiqueta, const std::vector<std::uint32_t>& ids,
                     plataforma::TablaProcesos& tabla = plataforma::tabla_del_sistema());

// Kills the child's tree and every process carrying `etiqueta`, and returns the ids still alive after about
// 400 ms of passes 50 ms apart (normally none). `hijo_propio` says the child has not been reaped yet, so its pid and
// process group still name it; otherwise they may name someone else by now and only the tag is hunted.
std::vector<std::uint32_t> contener(std::uint32_t hijo, std::string_view etiqueta, bool hijo_propio = true,
                                    plataforma::TablaProcesos& tabla = plataforma::tabla_del_sistema());

}  // namespace cli::contencion
