// Inbound WhatsApp message records: the raw record of the WhatsApp Web protocol, as the channel child journals it and
// as the inbox keeps it verbatim, read into a flat normalised message, and the content member of a message reduced
// to a kind word, a readable text and structured data. Everything here is pure and total: no store, no clock, no
// failure; a member of the wrong JSON type counts as missing and a malformed record gives empty fields and the kind
// "unknown". Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace inbound {

// Longest text any reader here hands on, in Unicode scalar values.
inline constexpr std::size_t LARGO_MAXIMO = 65'536;

// The extracted content of a message.
struct Contenido {
  std::string tipo;  // "text", "image", "audio", "voice", "sticker", "video", "document", "reaction", "contact",
                     // "contact_list", "location", "live_location", "poll" or "unknown"
  std::optional<std::string> texto;
  std::optional<nlohmann::json> datos;  // an object whose keys depend on the kind
};

// The normalised message.
struct MensajeInbound {
  std::optional<std::string> id;          // key.id
  std::optional<std::string> remote_jid;  // key.remoteJid, unchanged (the group's JID for group messages)
  bool from_me = false;                   // key.fromMe when it is a JSON boolean
  bool es_grupo = false;                  // the chat's JID ends with "@g.us"
  std::optional<std::string> grupo;       // the group's JID, for group messages
  std::optional<std::string> telefono;  // the sender's phone as the record gives it (the customer's, in a direct chat)
  std::optional<std::string> lid;       // the whole "…@lid" JID of the group sender or of the direct chat
  std::optional<std::int64_t> timestamp;  // messageTimestamp, seconds since the Unix epoch
  // The sender's "pushName" when it names the chat's contact: only on the customer's own messages in a one-to-one
  // chat. The owner's messages carry the business's name and a group's carry each member's, never the group's.
  std::optional<std::string> nombre_de_contacto;
  std::string tipo;
  std::optional<std::string> texto;
  std::optional<nlohmann::json> datos;
  nlohmann::json crudo;  // the whole record, unchanged
};

// The record as one normalised message.
MensajeInbound normalizar(const nlohmann::json& record);

// Optional JSON values are passed as pointers: null stands for a missing member.

// The member `clave` of an object; null when `o` is no object or lacks it. `objeto`: the same, only for an object.
const nlohmann::json* miembro(const nlohmann::json& o, const char* clave);
const nlohmann::json* objeto(const nlohmann::json& o, const char* clave);

// The phone number a JID value carries: the part before "@" of a phone JID, as written (a device suffix stays); a
// bare value without "@" when it holds an ASCII digit; nothing for LIDs, groups and other JIDs.
std::optional<std::string> telefono_de_jid(const nlohmann::json* valor);
// Whether the value, as text, ends with "@lid".
bool es_lid(const nlohmann::json* valor);
// Whether the chat never becomes a conversation: broadcast lists, the status feed and channels.
bool sin_conversacion(std::string_view jid);

// The content of a message object; `id` is the message id that media payloads fall back on.
Contenido contenido(const nlohmann::json& message, const std::optional<std::string>& id);

// The shared value readers. Text: a string unchanged, a number or boolean as its JSON text, cut to LARGO_MAXIMO
// characters; nothing for the other types and for an empty result. Integer: integers unchanged, other numbers
// truncated toward zero and saturated (not-a-number gives 0), a decimal text with an optional sign after trimming
// white space; nothing otherwise (overflowing texts included).
std::optional<std::string> como_texto(const nlohmann::json* valor);
std::optional<std::int64_t> entero_o_nada(const nlohmann::json* valor);
// The first LARGO_MAXIMO characters of the text.
std::string acotar(std::string_view texto);

// The `datos` of a media message (keys present only when their source gives a value).
nlohmann::json media_payload(const nlohmann::json& media, const std::optional<std::string>& id);
// The link preview of an extended text: "url", "title", "description", "thumbnail" when valid; nothing without a
// title and a description.
std::optional<nlohmann::json> vista_previa(const nlohmann::json& extendido);
// The readable line of shared contact cards, from the whole message object; nothing when it shares none.
std::optional<std::string> texto_de_contactos(const nlohmann::json& message);
// The phone numbers of a vCard: the written numbers of its TEL lines (grouped ones such as "item1.TEL" included),
// else their "waid=" numbers; no repeats.
std::vector<std::string> telefonos_de_vcard(std::string_view vcard);
// Digits and "+-() " only, spaces collapsed and trimmed; valid with 1 to 32 characters and at least 4 digits.
std::optional<std::string> limpiar_telefono(std::string_view texto);
// Separators ("|", "·", "[", "]", line breaks, tabs) as spaces, white space collapsed, 80 characters, trimmed.
std::optional<std::string> limpiar_nombre(std::string_view texto);

}  // namespace inbound
