// The files an agent may send to its customers: the list the prompt shows the model, the in-band mark with which the
// model asks for one ("[ENVIAR_ARCHIVO: nombre]"), the match of requested names against the list, and the sending
// itself: each chosen file is checked against the digest recorded at upload, copied from the container "enviables"
// into "medios" under a fresh message id, and settled as an outgoing file message with its outbox row inside the
// reply's own transaction.
//
// Everything runs on the caller's thread (a reply worker or the test bench); only `listar` reads the store outside a
// transaction, and `asentar_en` writes inside the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/nucleo/archivos.h"
#include "src/respuesta/persona.h"
#include "store/tl_db.h"

namespace archivos_agente {

// The mark's tag, and the most files one reply sends: the prompt teaches exactly what `separar` and `resolver` honour.
inline constexpr std::string_view MARCA = "ENVIAR_ARCHIVO";
inline constexpr std::size_t MAXIMO_POR_RESPUESTA = 3;
// The most files of an agent that are listed, and so matchable.
inline constexpr std::size_t MAXIMO_LISTADOS = 40;

inline constexpr std::string_view HUELLA_DISTINTA = "la huella del archivo no es la que se guardó";

// One row of dulvo_agente_archivos.
struct ArchivoAgente {
  std::string id;
  std::string nombre;
  std::string descripcion;
  std::string local_path;  // the full path in "enviables"
  std::string mime_type;
  std::int64_t size = 0;
  std::string sha256;  // of the plain bytes, lowercase hexadecimal

  // A PDF (the type compared without ASCII case).
  bool es_documento() const;
  // "png", "pdf", or "jpg" for anything else.
  std::string extension() const;
  // The name the customer sees: no path or control separators, no dots or spaces at the ends, at most 100
  // characters ("archivo" when nothing is left), ending in the type's extension.
  std::string nombre_para_el_cliente() const;
  bool operator==(const ArchivoAgente&) const = default;
};

// A row as the listing reads it; nothing when a column has the wrong shape.
std::optional<ArchivoAgente> de_fila(const tl_db::Fila& fila);

// The agent's files, at most 40, by name without letter case. A failed read gives none: the turn simply has no files.
std::vector<ArchivoAgente> listar(tl_db::DbOwner& db, std::string_view agente_id);

// The prompt block that lists the files and teaches the mark; empty when no file has a name.
std::string bloque_del_pedido(const std::vector<ArchivoAgente>& archivos);

// Appends the block to the persona's closing text, after a blank line; nothing when the block is empty.
void sumar_al_turno(persona::Persona& persona, const std::vector<ArchivoAgente>& archivos);

// The answer without its file marks, tidied, and the names requested in order of first appearance (one per name
// key). An answer that never mentions the tag comes back byte for byte.
std::pair<std::string, std::vector<std::string>> separar(std::string_view texto);

// The form in which names are compared: Spanish accents folded, surrounding quotes and white space trimmed, inner
// white space collapsed, full Unicode lower case.
std::string clave(std::string_view nombre);

// The files to send for the requested names: at most 3, in the order requested, each file once; names that match
// nothing are dropped.
std::vector<ArchivoAgente> resolver(const std::vector<std::string>& nombres,
                                    const std::vector<ArchivoAgente>& archivos);

// The test bench's reply: the text and one line per file that the agent would have sent.
std::string nota_de_prueba(std::string_view texto, const std::vector<ArchivoAgente>& elegidos);

// ---- Sending ----

// Disk access for the files: read from "enviables", write and delete the copies in "medios".
class Disco {
 public:
  virtual ~Disco() = default;
  virtual std::expected<archivos::Bytes, std::string> leer(const std::string& ruta) = 0;
  // The stored copy's full path.
  virtual std::expected<std::string, std::string> guardar_medio(const std::string& nombre,
                                                                const archivos::Bytes& datos) = 0;
  // Failures are ignored: a copy that stays behind is only an orphan file.
  virtual void borrar_medio(const std::string& ruta) = 0;
};

// The sealed containers, with the at-rest key through the start-up keychain gate (tests hand in a fixed key).
class DiscoReal final : public Disco {
 public:
  using Clave = std::function<std::expected<std::string, std::string>()>;
  explicit DiscoReal(Clave clave = archivos::clave) : clave_(std::move(clave)) {}
  std::expected<archivos::Bytes, std::string> leer(const std::string& ruta) override;
  std::expected<std::string, std::string> guardar_medio(const std::string& nombre,
                                                        const archivos::Bytes& datos) override;
  void borrar_medio(const std::string& ruta) override;

 private:
  Clave clave_;
};

// The process's real disk.
Disco& disco_real();

// One file ready to go, its copy in "medios" owned by the message it becomes.
struct Copia {
  std::string mensaje_id;  // "msg_" and 24 hexadecimal characters
  std::string ruta;        // full path of the copy in "medios"
  std::string mime;        // ASCII lower case
  std::string sha256;
  std::string nombre;  // as the customer sees it
  std::uint64_t tamano = 0;
  bool documento = false;
  bool operator==(const Copia&) const = default;
};

// Verifies and copies the first 3 files, each on its own: a file that cannot go is logged
// (archivo_del_agente_no_sale, with its id and the reason) and left out. Never fails as a whole.
std::vector<Copia> preparar(Disco& disco, const std::vector<ArchivoAgente>& archivos);

// Inside the settlement transaction, after the reply row `mensaje_respuesta` was written afresh under `turno`: one
// outgoing message and one outbox row per copy, keyed "<turno>#archivo<n>", ordered after the reply and under its
// control version. A copy whose key is already queued (the same turn settled before) is skipped. Answers the message
// ids of the copies it queued; the first failure stops it ("archivo previo: …", "orden causal: …", "mensaje del
// archivo: …", the queue's own text, "versión de control del archivo: …") and the caller rolls back.
std::expected<std::vector<std::string>, std::string> asentar_en(
    tl_db::Conexion& tx, std::string_view agente_id, std::string_view conversacion_id, std::string_view turno,
    std::string_view mensaje_respuesta, std::string_view ahora, const std::vector<Copia>& copias);

// After the settlement: deletes the media of every copy that is not the file of a message queued in a committed
// transaction. `asentadas` are the ids `asentar_en` answered; after a rollback pass none.
void descartar_sobrantes(Disco& disco, const std::vector<Copia>& copias, const std::vector<std::string>& asentadas);

}  // namespace archivos_agente
