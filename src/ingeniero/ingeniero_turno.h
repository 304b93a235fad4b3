// The pieces of one engineer turn that hold no engine: the registry of running requests and their cancel flags, the
// one-operation-at-a-time gate, the owner's attachments checked and read within their budgets, the final answer
// turned into the turn's result, and the outcomes kept in memory and in the agent's turn file. The registry, the
// gate and the outcome list are process-wide and thread-safe; everything else is pure or blocks on the caller's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/ingeniero/ingeniero_config.h"
#include "src/ingeniero/ingeniero_local.h"
#include "src/ingeniero/ingeniero_prompts.h"
#include "src/ingeniero/registros.h"
#include "src/ingeniero/solicitudes.h"
#include "src/motor/aislado.h"
#include "src/respuesta/lectura.h"

namespace ingeniero_turno {

// A request's cancel flag: shared with the running operation and its engine runs, only ever set.
using Bandera = std::shared_ptr<std::atomic<bool>>;

// One registration of a request id.
using Registro = solicitudes::Alta;

// Registers a request id of 1 to 128 ASCII letters, digits and "-" ("TL_ING_SOLICITUD_INVALIDA" otherwise). An id
// still registered has its earlier flag set: the older request is cancelled.
std::expected<Registro, std::string> registrar(std::string_view solicitud);
// Whether the id is registered.
bool en_vuelo(std::string_view solicitud);
// Sets the flag registered under the id; false when there is none. The entry stays until its guard goes.
bool cancelar(std::string_view solicitud);

// Held while an engineer turn, simulator test or comparison runs: at most one in the whole process.
class EnVuelo {
 public:
  // "TL_ING_OCUPADA" while another holds it; never waits.
  static std::expected<EnVuelo, std::string> tomar();
  EnVuelo(EnVuelo&& otro) noexcept : activo_(std::exchange(otro.activo_, false)) {}
  EnVuelo& operator=(EnVuelo&&) = delete;
  ~EnVuelo();

 private:
  EnVuelo() = default;
  bool activo_ = true;
};

inline constexpr std::size_t ADJUNTOS_MAX = 3;
inline constexpr std::size_t ADJUNTO_BYTES_MAX = 10'485'760;
inline constexpr std::size_t ADJUNTOS_BYTES_MAX = 20'971'520;
inline constexpr std::size_t IMAGEN_BYTES_MAX = 3'500'000;
inline constexpr std::size_t ADJUNTOS_CARACTERES = 12'000;

// The part of the trimmed name after its last ".", ASCII letters lowered; none without a ".".
std::optional<std::string> extension_de(std::string_view nombre);
bool es_extension_de_imagen(std::string_view extension);

// The attachments checked in order, each against its count, size, name, extension, declared type and content; the
// first fault is the failure ("TL_ING_ADJUNTO_…").
std::expected<void, std::string> revisar_adjuntos(const std::vector<AdjuntoIngeniero>& adjuntos);

// Reads a document attachment's text: bytes, declared type, trimmed name.
using Extraer = std::function<std::expected<std::string, std::string>(std::string_view bytes, std::string_view tipo,
                                                                      std::string_view nombre)>;
// Text extraction with recognition of scans, with the language data under the data directory.
Extraer extraer_con_ocr();

// One text per attachment, in order: images as names only, documents sharing 12,000 characters (each the remaining
// characters divided among the documents still to come). A document that gives no text: "TL_ING_ADJUNTO_LECTURA".
std::expected<std::vector<AdjuntoTexto>, std::string> textos_de_adjuntos(const std::vector<AdjuntoIngeniero>& adjuntos,
                                                                         const Extraer& extraer);
// The attachments with an image extension whose bytes are a PNG, JPEG, GIF or WebP image.
std::vector<aislado::Imagen> imagenes_de(const std::vector<AdjuntoIngeniero>& adjuntos);

// The engine's final answer as the turn's result. Document proposals survive only for agent documents among
// `leidos_enteros`; one for an agent document not read whole names it in `sin_leer`. "TL_ING_VACIA" when nothing
// is left to show.
std::expected<RespuestaIngeniero, std::string> respuesta_de(std::string_view respuesta, std::string_view id,
                                                            const ingeniero::Config& config,
                                                            const lectura::Aporte& lectura, bool lectura_incompleta,
                                                            const std::vector<AdjuntoTexto>& adjuntos,
                                                            const std::vector<std::string>& leidos_enteros);

// The failure's leading code when it is a "TL_ING_" one of at least 7 characters; else "TL_ING_NO_TERMINO".
std::string codigo_publico(std::string_view fallo);

using Resultado = std::expected<RespuestaIngeniero, std::string>;

ingeniero_local::Desenlace desenlace_de(std::string_view agente, std::string_view solicitud, const Resultado& resultado,
                                        std::uint64_t segundos);
// Keeps the outcome among the 20 latest in memory (one per request id), then in the agent's turn file; a failure
// to store it is logged and otherwise ignored.
void anotar_desenlace(ingeniero_local::Almacen& almacen, std::string_view agente, std::string_view solicitud,
                      const Resultado& resultado);
// The outcome of a request kept in memory, if any.
std::optional<ingeniero_local::Desenlace> desenlace_en_memoria(std::string_view solicitud);
// A request's state: "trabajando" while it runs, else its outcome from memory or the turn file, else "desconocido"
// (also for an outcome of another agent).
EstadoTurno estado_con(ingeniero_local::Almacen& almacen, std::string_view agente, std::string_view solicitud,
                       bool corriendo, const std::optional<ingeniero_local::Desenlace>& en_memoria);

}  // namespace ingeniero_turno
