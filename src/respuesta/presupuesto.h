// The context budget of a reply turn: its limits, its rungs, one stored message of a conversation, the cut of a
// text to a limit, and the two forms in which text that nobody vetted enters a prompt (the data fence and the
// one-line datum). Every length is counted in characters (Unicode scalar values), never in bytes. Pure and
// thread-safe; nothing here fails. Text that is not valid UTF-8 is read with U+FFFD for each invalid sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace presupuesto {

// The budget limits of one turn, in characters, except `turnos` (a count of messages).
struct Topes {
  std::size_t persona;      // the persona prompt
  std::size_t documentos;   // the documents section
  std::size_t historial;    // the recent-history section
  std::size_t resumen;      // the summary shown, and the longest summary kept in the store
  std::size_t mensajes;     // the customer-messages section, both fence tags included
  std::size_t turnos;       // history messages shown, and the recent window the summary keeps out of itself
  std::size_t por_mensaje;  // one history message
  std::size_t total;        // the whole prompt
};

// The limits when the new composition mode is on (as shipped), and otherwise.
inline constexpr Topes TOPES_MODO_NUEVO{250'000, 420'000, 24'000, 3'000, 16'000, 30, 20'000, 650'000};
inline constexpr Topes TOPES_MODO_ANTERIOR{16'000, 40'000, 12'000, 3'000, 16'000, 8, 500, 64'000};

// The rungs of the prompt assembly, loosest first.
enum class Peldano : std::uint8_t { completo = 0, apretado = 1, sin_documentos = 2, minimo = 3 };
// The rung's word in the log: "completo", "apretado", "sin_documentos", "minimo".
std::string_view nombre(Peldano peldano);

// One stored message of a conversation.
struct Mensaje {
  std::string id;
  std::string content;
  std::string created_at;
  std::int64_t orden = 0;
  bool saliente = false;  // the business or its agent wrote it
};

// One assembled reply prompt and what its assembly measured, owned by the caller. Counts are in characters.
struct Armado {
  std::string bloque;                 // the turn's episode block; empty when the episode mode is "off"
  std::string texto;                  // the prompt
  std::vector<std::string> recortes;  // the sections cut: "persona", "resumen", "historial", "documentos", "mensajes"
  std::uint64_t chars_bloque = 0;
  std::uint64_t chars = 0;
  std::uint64_t chars_persona = 0;
  std::uint64_t chars_resumen = 0;    // 0 without a summary section
  std::uint64_t chars_historial = 0;  // note included; 0 without a history section
  std::uint64_t chars_documentos = 0;
  std::uint64_t chars_mensajes = 0;  // both fence tags included
  std::uint64_t turnos = 0;          // history messages shown
  std::uint64_t trozos_enteros = 0;  // chunks shown uncut
  std::uint64_t trozos = 0;          // chunks shown
  Peldano peldano = Peldano::completo;
};

// The marker that ends a cut text.
inline constexpr std::string_view MARCA_RECORTE = " […recortado por presupuesto]";
inline constexpr std::size_t LARGO_MARCA_RECORTE = 29;

struct Recorte {
  std::string texto;
  bool cortado = false;
};
// The text cut to `limite` characters: unchanged when it fits; empty for a limit of 0; its first (limite - 29)
// characters and the marker when the limit is longer than the marker (exactly `limite` characters in all);
// otherwise its first `limite` characters. Never splits a character.
Recorte recortar(std::string_view texto, std::size_t limite);

// The text with every "<" written "‹" and every ">" written "›": one character for one, so the count stays.
std::string sin_angulos(std::string_view texto);

// The data fence: "<datos_ID>", a line break, the text without angle brackets, a line break, "</datos_ID>", with a
// fresh random identifier of 32 lowercase hexadecimal characters, the same in both tags. Nothing inside can close
// the fence or open another.
std::string sellar_datos(std::string_view texto);

// The text on one line: each run of line-and-layout white space (Unicode white space other than the ordinary
// space) becomes one space between two written characters and disappears at either end; ordinary spaces are
// copied as they are.
std::string en_un_renglon(std::string_view texto);

// A short customer-supplied value for a line-based place of a prompt: on one line, without angle brackets.
std::string dato_del_cliente(std::string_view texto);

}  // namespace presupuesto
