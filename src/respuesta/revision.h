// The final review of a reply before it is sent or shown: replies that leak internal material (key-shaped text,
// local paths, the program's own files and commands) are held back whole, and every sentence whose price, link,
// e-mail address or phone number is not in the turn's material is removed. An empty reviewed reply means nothing of
// it may be sent. Holds no state and no lock; callable from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/respuesta/fuente.h"
#include "src/respuesta/precios_y_enlaces.h"

namespace validadores {

// One note of the review: `guard` is "retener_lo_interno", "retener_eco_del_prompt" (the turn's decision, which
// holds back a reply repeating its own prompt), "sin_nada_util_despues_de_recortar",
// "precio_o_enlace_fuera_de_la_fuente" or "revision_no_medida"; `motivo` says why, for the staff and the log;
// `respuesta` is the reply as it was handed in, or empty for "revision_no_medida".
struct Accion {
  std::string guard;
  std::string motivo;
  std::string respuesta;
  bool operator==(const Accion&) const = default;
};

}  // namespace validadores

namespace revision_final {

struct Revisada {
  std::string respuesta;
  std::vector<validadores::Accion> acciones;
  bool operator==(const Revisada&) const = default;
};

// The review with its fault guard: never throws. With `aplicar` the reviewed reply and its notes; without it the
// notes are only logged ("revision_final_anotada") and the reply comes back as received with no notes. A note
// "revision_no_medida" (no material, or the review itself failed: logged "revision_final_fallo") always lets the
// reply through unchanged, with its notes.
Revisada revisar_en(bool aplicar, std::string_view respuesta, const Fuente* fuente);

// The guard and the notes-only mode around a review: `revision` is the review proper.
Revisada con_guarda(bool aplicar, std::string_view respuesta, const std::function<Revisada()>& revision);

// The review proper; throws std::runtime_error when a search runs out of its limits.
Revisada revisar(std::string_view respuesta, const Fuente* fuente);

// 2 when a note says the review was not possible ("revision_no_medida"), else 1 when there is any note, else 0.
int estado_de(const std::vector<validadores::Accion>& acciones);

// "trae algo con forma de clave ({first 6 characters}…)" for a public secret-token shape, else "menciona algo
// interno ({first 20 characters, trimmed})" for a local path, a store or source file of this program (".cpp"), an
// agent instruction file, the sidecar folder or a shell command; else nothing.
std::optional<std::string> lo_interno(std::string_view texto);

// Removes the sentences the check rejects (keeping the links of each that pass alone), an introducing sentence left
// dangling by a removal, and spacing left behind. Nothing when what is left is not worth sending; the notes of the
// removed sentences in order. A reply with no rejected sentence comes back byte for byte.
struct Recorte {
  std::optional<std::string> respuesta;
  std::vector<std::string> notas;
  bool operator==(const Recorte&) const = default;
};
Recorte recortar_lo_rechazado(std::string_view respuesta, const Fuente& fuente);
// The same with the check given: `comprobar(text)` is the check of one piece against the turn's material.
using Comprobar = std::function<std::optional<std::string>(std::string_view)>;
Recorte recortar_con(std::string_view respuesta, const Comprobar& comprobar);

}  // namespace revision_final
