/*
 * Turns an order agreed in the chat into a row waiting for payment, and supplies the texts that
 * lead the customer to the configured link. The link lives in the skill's settings JSON; preparar,
 * enlace_vigente and registrar_en all obtain it through enlace_de, so they share the single test
 * in enlace_valido. preparar takes the order summaries that pedidos_de reads and writes them into
 * the turn text. registrar_en derives the row id from conversation and summary with id_de, which
 * is what keeps a repeated order from adding a second row.
 */
#include "src/habilidades/ecommerce.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/habilidades/avisos_habilidades.h"
#include "src/habilidades/habilidades.h"
#include "src/habilidades/palabras.h"

namespace ecommerce {

namespace {

using nlohmann::json;

constexpr std::string_view SIN_ENLACE =
    "No hay un enlace de pago configurado: no mandes ningún enlace ni prometas uno, y no inventes productos ni "
    "precios. Tomá los datos que pidan las instrucciones y decile al cliente que el negocio le escribe para completar "
    "la compra.";

constexpr std::string_view FRASE_DEL_ENLACE = "Podés completar tu pedido y pagarlo en este enlace: ";

// A missing, non-text or refused `payment_url` all end as nullopt. find on a JSON value that is
// not an object gives end(), so settings of another shape also count as having no link.
std::optional<std::string> enlace_de(const json& settings) {
  const auto it = settings.find("payment_url");
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  const auto& enlace = it->get_ref<const std::string&>();
  if (!enlace_valido(enlace)) return std::nullopt;
  return enlace;
}

// Parsing runs with exceptions off: broken JSON becomes a discarded value, fails is_object and
// ends as no link.
std::optional<std::string> enlace_de_filas(const tl_db::Filas& filas) {
  if (filas.empty()) return std::nullopt;
  const auto it = filas.front().find("settings");
  if (it == filas.front().end() || !it->is_string()) return std::nullopt;
  const json settings = json::parse(it->get_ref<const std::string&>(), nullptr, false);
  if (!settings.is_object()) return std::nullopt;
  return enlace_de(settings);
}

// `enabled = 1` makes a switched-off skill look just like one without a row, so both give no link.
constexpr std::string_view SQL_ENLACE =
    "SELECT settings FROM dulvo_agente_habilidades WHERE agente_id = ? AND clave = 'ecommerce' AND enabled = 1";

bool es_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// An empty text passes, so an authority that ends in a bare colon is accepted, as URL syntax
// allows.
bool digitos_ascii(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool enlace_valido(std::string_view texto) {
  // Surrounding white space is refused rather than trimmed, because callers go on to use the
  // stored text unchanged.
  if (texto.empty() || texto.size() > MAX_ENLACE || utf8::recortar(texto) != texto) return false;
  for (const char32_t cp : utf8::decodificar(texto)) {
    if (utf8::es_blanco(cp) || es_control(cp)) return false;
  }
  // The scheme is compared without regard to ASCII case. The size test comes first so that a short
  // text is turned away before it is cut.
  if (texto.size() < 8 || unicode::minusculas_ascii(texto.substr(0, 8)) != "https://") return false;
  std::string_view autoridad = texto.substr(8);
  // Without a path, query or fragment find_first_of gives npos, which min turns into the full
  // length. "host:443/pago" leaves "host:443".
  autoridad = autoridad.substr(0, std::min(autoridad.find_first_of("/?#"), autoridad.size()));
  // Only the authority is searched, so an '@' in the path or query does not refuse the link.
  if (autoridad.contains('@')) return false;
  std::string_view host = autoridad;
  if (const std::size_t dos_puntos = autoridad.rfind(':'); dos_puntos != std::string_view::npos) {
    const std::string_view antes = autoridad.substr(0, dos_puntos);
    // A port is split off only when no other colon or closing bracket comes before it: "host:443"
    // gives host "host" and port "443". An authority such as "[::1]" stays whole, which is why the
    // character test below admits colons and brackets.
    if (!antes.ends_with(']') && !antes.contains(':')) {
      if (!digitos_ascii(autoridad.substr(dos_puntos + 1))) return false;
      host = antes;
    }
  }
  if (host.empty()) return false;
  for (const char32_t cp : utf8::decodificar(host)) {
    const bool permitido = unicode::es_alfabetico(cp) || unicode::es_numerico(cp) || cp == U'-' || cp == U'.' ||
                           cp == U':' || cp == U'[' || cp == U']' || cp == U'_';
    if (!permitido) return false;
  }
  return true;
}

// Names are matched exactly, letter case included; the prefixes also catch names such as
// "pago_total". Both registrar_en and the field filter in ejecutar.cpp depend on this list, so a
// name added here is dropped in both places.
bool es_de_pago(std::string_view nombre) {
  static constexpr std::string_view NOMBRES[] = {"pago",    "paid",        "pagado",      "pagada",         "estado",
                                                 "payment", "estado_pago", "comprobante", "estado_del_pago"};
  return std::find(std::begin(NOMBRES), std::end(NOMBRES), nombre) != std::end(NOMBRES) ||
         nombre.starts_with("pago_") || nombre.starts_with("payment_");
}

// "Dos  PIZZAS" and "dos pizzas" both fold to "dos pizzas" and so share an id within a
// conversation, while the same words in another conversation get a different one. Changing the
// folding or the separator changes the ids, and orders already stored would then be inserted
// again.
std::string id_de(std::string_view conversacion_id, std::string_view resumen) {
  const std::string valido = utf8::reparar(resumen);
  std::string plegado;
  for (const auto palabra : habilidades::entre_blancos(valido)) {
    if (!plegado.empty()) plegado += ' ';
    plegado += palabra;
  }
  return "ped_" + hex::sha256(std::string(conversacion_id) + "|" + utf8::minusculas(plegado)).substr(0, 32);
}

std::string contexto_con(std::string_view enlace, const std::vector<std::string>& resumenes) {
  std::string t =
      "Tirsa Dulvo no está conectado a la tienda del negocio: no inventes productos, precios, fechas, variantes ni "
      "existencias; usá solo lo que digan las instrucciones y los documentos del negocio.\n"
      "Ofrecé complementos o productos adicionales solo si las instrucciones lo piden y tiene sentido para lo que "
      "quiere el cliente.\n"
      "Antes de mandarlo a pagar, repasá con el cliente qué va a pedir y esperá a que lo confirme.\n"
      "Cuando lo confirme, agregá [HABILIDAD: ecommerce {\"pedido\": \"resumen corto de lo que pidió\"}]. No escribas "
      "vos el enlace de pago: el sistema agrega al final de tu mensaje el enlace de pago configurado (";
  t.append(enlace);
  t += ").\n"
       "El pago se hace en ese enlace: nunca cobres ni pidas datos de tarjeta en el chat, y nunca digas que un pago "
       "quedó hecho o confirmado. Si el cliente dice que ya pagó, agradecele y decile que el negocio lo revisa.\n";
  if (!resumenes.empty()) {
    t += "Pedidos que ya se mandaron a pagar en esta conversación. Siguen pendientes de pago: el pago no se puede "
         "comprobar desde acá, así que nunca digas que está pagado. No los vuelvas a mandar si el cliente no cambia el "
         "pedido:\n";
    for (const auto& r : resumenes) t += "- " + r + "\n";
  }
  return t;
}

// Only the first active entry is filled. `contexto_base` holds the same instructions without the
// list of earlier orders; with no usable link both texts are the same.
void preparar(std::vector<habilidades::EnTurno>& habilidades, const std::vector<std::string>& resumenes) {
  const auto it = std::find_if(habilidades.begin(), habilidades.end(),
                               [](const auto& h) { return h.clave == "ecommerce" && h.activa; });
  if (it == habilidades.end()) return;
  if (const auto enlace = enlace_de(it->settings)) {
    it->contexto = contexto_con(*enlace, resumenes);
    it->contexto_base = contexto_con(*enlace, {});
  } else {
    it->contexto = SIN_ENLACE;
    it->contexto_base = SIN_ENLACE;
  }
}

// Sorting newest first makes the limit drop the oldest orders, and the reversal then restores the
// order in time: of seven orders, the third to the seventh come back in that sequence.
std::vector<std::string> pedidos_de(tl_db::DbOwner& db, std::string_view conversacion_id) {
  const auto filas = db.select(
      "SELECT resumen FROM dulvo_habilidad_pedidos WHERE conversacion_id = ? ORDER BY created_at DESC LIMIT ?",
      json::array({conversacion_id, MAX_PEDIDOS_DEL_TURNO}));
  if (!filas) return {};
  std::vector<std::string> resumenes;
  for (const auto& f : *filas) {
    const auto it = f.find("resumen");
    if (it != f.end() && it->is_string()) resumenes.push_back(it->get<std::string>());
  }
  std::reverse(resumenes.begin(), resumenes.end());
  return resumenes;
}

std::optional<std::string> enlace_vigente(tl_db::DbOwner& db, std::string_view agente_id) {
  const auto filas = db.select(SQL_ENLACE, json::array({agente_id}));
  if (!filas) return std::nullopt;
  return enlace_de_filas(*filas);
}

// A blank "pedido" does not end the search; later fields and later requests are still tried.
std::optional<std::string> pedido_confirmado(const std::vector<habilidades::Pedido>& pedidos) {
  for (const auto& p : pedidos) {
    if (p.clave != "ecommerce") continue;
    for (const auto& [nombre, valor] : p.datos) {
      if (nombre != "pedido") continue;
      if (std::string resumen = utf8::recortar(valor); !resumen.empty()) return resumen;
    }
  }
  return std::nullopt;
}

// Trailing white space is removed first, so the two line breaks leave one blank line between the
// reply and the sentence.
std::string con_enlace(std::string_view texto, std::string_view enlace) {
  if (texto.contains(enlace)) return std::string(texto);
  std::string r(utf8::sin_blancos_al_final(texto));
  r += "\n\n";
  r.append(FRASE_DEL_ENLACE).append(enlace);
  return r;
}

std::expected<std::pair<Campos, bool>, std::string> registrar_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                                 std::string_view conversacion_id,
                                                                 std::string_view turno_id, const Campos& campos,
                                                                 std::string_view ahora) {
  // The refusal concerns the payment fields alone: work goes on, they are left out of the answer,
  // and an order in the same request can still be recorded.
  if (std::any_of(campos.begin(), campos.end(), [](const auto& c) { return es_de_pago(c.first); })) {
    habilidades::rechazar("ecommerce", "un pago no se marca desde el chat");
  }
  Campos devueltos;
  std::optional<std::string> resumen;
  for (const auto& c : campos) {
    if (c.first == "pedido") {
      // The first non-blank "pedido" wins. Later ones are ignored and, like the first, are not
      // handed back.
      if (std::string r = utf8::recortar(c.second); !resumen && !r.empty()) resumen = std::move(r);
    } else if (!es_de_pago(c.first)) {
      devueltos.push_back(c);
    }
  }
  if (!resumen) return std::pair{std::move(devueltos), false};

  // The link is read again inside the transaction, so the row keeps the one in force when the
  // order is recorded, and a skill switched off in the meantime records nothing.
  const auto filas = tl_db::select_on(tx, SQL_ENLACE, json::array({agente_id}));
  if (!filas) return std::unexpected("e-commerce: " + filas.error());
  const auto enlace = enlace_de_filas(*filas);
  // A missing link is an ordinary outcome and not an error: the caller still gets the remaining
  // fields, with false.
  if (!enlace) {
    habilidades::rechazar("ecommerce", "sin enlace de pago");
    return std::pair{std::move(devueltos), false};
  }

  const std::string id = id_de(conversacion_id, *resumen);
  // A repeated order leaves the first row untouched, with its original link, turn and times. The
  // code still goes on to the event call with the same id and answers true.
  const auto insertado = tl_db::exec_on(
      tx,
      "INSERT INTO dulvo_habilidad_pedidos (id, conversacion_id, resumen, enlace, "
      "estado, turno_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON "
      "CONFLICT (id) DO NOTHING",
      json::array({id, conversacion_id, *resumen, *enlace, "pendiente_de_pago", turno_id, ahora, ahora}));
  if (!insertado) return std::unexpected("pedido: " + insertado.error());
  if (auto evento =
          avisos_habilidades::registrar_con_contacto_en(tx, id, conversacion_id, "pedido_creado", *resumen, ahora, {});
      !evento) {
    return std::unexpected(evento.error());
  }
  return std::pair{std::move(devueltos), true};
}

}  // namespace ecommerce
