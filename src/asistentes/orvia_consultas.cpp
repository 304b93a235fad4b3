/*
 * Answers a fixed set of named questions about an agent's messages, conversations, hand-overs and
 * tags, and writes rows out as plain text within a size limit. A request goes from the catalogue
 * lookup through parameter validation and the conversion of local dates into UTC bounds to a
 * single statement, which the database then runs; the first failure ends it with a message in
 * Spanish. The SQL text is assembled from fixed pieces, while the request's values travel beside
 * it as bound parameters. The statement builder relies on parameters that have already been
 * validated.
 */
#include "src/asistentes/orvia_consultas.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "base/utf8.h"
#include "src/asistentes/horario.h"
#include "src/asistentes/zona_posix.h"

namespace orvia {

namespace {

using nlohmann::json;
using T = TipoParametro;

// Catalogue entries take their parameters from these three lists. All three hold desde and hasta,
// which ejecutar reads without testing for them, so a new list needs both as well.
constexpr Parametro RANGO_Y_LIMITE[] = {{"desde", T::fecha}, {"hasta", T::fecha}, {"limite", T::numero}};
constexpr Parametro RANGO[] = {{"desde", T::fecha}, {"hasta", T::fecha}};
constexpr Parametro BUSQUEDA[] = {{"texto", T::texto}, {"desde", T::fecha}, {"hasta", T::fecha}, {"limite", T::numero}};

constexpr std::size_t TOPE_TEXTO = 200;  // characters of a search term
// A larger request is lowered to this value rather than refused.
constexpr std::int64_t LIMITE_MAXIMO = 500;

// These words appear in the line that renglon writes for a query. A new kind needs a case here and
// another in validar, plus a place in the list of kinds that validar walks through.
std::string_view nombre_de_tipo(TipoParametro tipo) {
  switch (tipo) {
    case T::fecha:
      return "AAAA-MM-DD";
    case T::texto:
      return "texto";
    case T::numero:
      return "número";
  }
  return "";
}

// Takes exactly ten bytes with dashes at positions 4 and 7, so 2024-2-5 fails on its length while
// 2024-02-05 yields 2024, 2 and 5. The month is checked here; the upper limit of the day is left
// to reportes::fecha_valida.
std::optional<reportes::Fecha> leer_fecha(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int partes[3] = {0, 0, 0};
  const std::size_t inicios[3] = {0, 5, 8}, largos[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = inicios[p]; i < inicios[p] + largos[p]; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      partes[p] = partes[p] * 10 + (t[i] - '0');
    }
  }
  if (partes[1] < 1 || partes[1] > 12 || partes[2] < 1) return std::nullopt;
  // The narrowing casts lose nothing: four digits reach at most 9999 and two digits at most 99.
  const reportes::Fecha fecha{static_cast<std::int16_t>(partes[0]), static_cast<std::uint8_t>(partes[1]),
                              static_cast<std::uint8_t>(partes[2])};
  if (!reportes::fecha_valida(fecha)) return std::nullopt;
  return fecha;
}

// An optional sign and at least one ASCII digit, within a signed 64-bit value.
std::optional<std::int64_t> leer_entero(std::string_view t) {
  // from_chars does not accept a plus sign, so it is removed first. Without the inner test, +-5
  // would then be read as -5.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  const std::size_t digitos_desde = (!t.empty() && t.front() == '-') ? 1 : 0;
  // Refuses an empty text and a sign with nothing behind it.
  if (t.size() == digitos_desde) return std::nullopt;
  for (std::size_t i = digitos_desde; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  std::int64_t valor = 0;
  // The characters are known to be digits by now, so what can still fail is the range:
  // 9223372036854775808 is one too large and yields no value.
  const auto [fin, error] = std::from_chars(t.data(), t.data() + t.size(), valor);
  if (error != std::errc{} || fin != t.data() + t.size()) return std::nullopt;
  return valor;
}

// The unsigned case has to come first: is_number_integer is true for unsigned values as well, and
// reading one above the signed maximum as signed would alter it. Floating-point values match no
// branch, not even 50.0, whereas the text " 50 " is read as 50.
std::optional<std::int64_t> numero_de(const json& valor) {
  if (valor.is_number_unsigned()) {
    const auto v = valor.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (valor.is_number_integer()) return valor.get<std::int64_t>();
  if (valor.is_string()) return leer_entero(utf8::recortar(valor.get_ref<const std::string&>()));
  return std::nullopt;
}

std::string comillas(std::string_view nombre) { return "'" + std::string(nombre) + "'"; }

// The pieces every statement shares.
constexpr std::string_view CONTACTO =
    "COALESCE(NULLIF(TRIM(ct.name), ''), NULLIF(TRIM(ct.phone), ''), NULLIF(CASE WHEN instr(ct.jid, '@') > 0 THEN "
    "substr(ct.jid, 1, instr(ct.jid, '@') - 1) ELSE ct.jid END, ''), 'contacto sin identificar')";
// A null or blank content gives way to the message type in brackets, so a message of type image
// without text reads [image].
constexpr std::string_view TEXTO_MENSAJE = "COALESCE(NULLIF(TRIM(m.content), ''), '[' || m.message_type || ']')";
// Also leaves out conversations whose status is null, because in SQL a comparison with null is not
// true.
constexpr std::string_view FILTRO = "cv.status <> 'aviso'";
// Defines the aliases m, cv and ct that the three pieces above rely on. The joins are inner, so a
// message lacking its conversation or contact row drops out.
constexpr std::string_view UNIONES =
    " FROM dulvo_mensajes m JOIN dulvo_conversaciones cv ON cv.id = m.conversacion_id JOIN dulvo_contactos ct ON "
    "ct.id = cv.contacto_id";

// In C++23 the + of std::string has no overload for string_view, so the pieces are converted
// before they are joined.
std::string s(std::string_view v) { return std::string(v); }

}  // namespace

// The first field is the key that armar branches on, so a query has to be added or renamed in both
// places. Entries built on RANGO take no limit from the caller; for the others limite is required,
// and validar fails without it.
const std::array<Consulta, 9> CATALOGO{{
    {"mensajes_recibidos",
     "Mensajes que ESCRIBIERON LOS CLIENTES en el rango. Devuelve fecha, contacto, tipo y texto. Es la consulta base "
     "para saber qué preguntó la gente.",
     RANGO_Y_LIMITE},
    {"mensajes_enviados",
     "Respuestas que MANDÓ EL NEGOCIO en el rango, con una marca de si las escribió la inteligencia artificial o una "
     "persona. Sirve para evaluar la atención.",
     RANGO_Y_LIMITE},
    {"buscar_en_mensajes",
     "Mensajes de clientes que CONTIENEN un término dentro del rango. Útil para contar cuánta gente preguntó por algo "
     "puntual. No distingue mayúsculas.",
     BUSQUEDA},
    {"pares_pregunta_respuesta",
     "Cada mensaje de un cliente junto con la respuesta que le siguió, si la hubo. Es lo que hay que usar para juzgar "
     "si se contestó bien o quedó sin respuesta.",
     RANGO_Y_LIMITE},
    {"volumen_por_dia",
     "Cuántos mensajes entraron y salieron por día, y cuántas conversaciones distintas hubo. Es un AGREGADO: úsalo "
     "cuando quieras totales y no textos.",
     RANGO},
    {"contactos_mas_activos",
     "Los clientes que más escribieron en el rango, con su cantidad de mensajes y la fecha de su último contacto.",
     RANGO_Y_LIMITE},
    {"conversaciones",
     "Las conversaciones con actividad en el rango: contacto, si la atiende la inteligencia artificial, si está sin "
     "leer y cuándo fue la última interacción.",
     RANGO_Y_LIMITE},
    {"traspasos_a_humano",
     "Las veces que el agente dejó de contestar y pidió que interviniera una persona, con el motivo y si ya se "
     "resolvió. Señala fricción o temas que la base de conocimiento no cubre.",
     RANGO},
    {"etiquetas_usadas", "Qué etiquetas se le pusieron a las conversaciones y a cuántas, en el rango.", RANGO},
}};

// Names are matched exactly, case included. The pointer leads into the static catalogue, so
// callers neither own it nor free it.
const Consulta* consulta_de(std::string_view nombre) {
  for (const Consulta& c : CATALOGO) {
    if (c.nombre == nombre) return &c;
  }
  return nullptr;
}

// For volumen_por_dia this gives "- volumen_por_dia (desde: AAAA-MM-DD, hasta: AAAA-MM-DD)", with
// the explanation on the next line, indented by two spaces.
std::string renglon(const Consulta& consulta) {
  std::string r = "- " + s(consulta.nombre) + " (";
  for (std::size_t i = 0; i < consulta.parametros.size(); ++i) {
    if (i > 0) r += ", ";
    r += s(consulta.parametros[i].nombre) + ": " + s(nombre_de_tipo(consulta.parametros[i].tipo));
  }
  return r + ")\n  " + s(consulta.explicacion) + "\n";
}

// Year 9999 is refused so that the day after an accepted date still has a four-digit year:
// 9998-12-31 leads to 9999-01-01, but 9999-12-31 would lead to year 10000.
bool fecha_valida(std::string_view texto) {
  const auto fecha = leer_fecha(texto);
  return fecha.has_value() && fecha->anio < 9999;
}

// Gives the UTC instant of a local midnight. In a zone at UTC-3, 2024-03-05 as the start becomes
// 03:00 UTC of that day, and as the end, with dia_siguiente set, 03:00 UTC of 2024-03-06.
std::expected<std::string, std::string> cota_utc(std::string_view zona, std::string_view fecha, bool dia_siguiente) {
  const date::time_zone* tz = reportes::zona_de(zona);
  if (tz == nullptr) return std::unexpected("zona horaria desconocida: " + comillas(zona));
  auto dia = leer_fecha(fecha);
  if (!dia) return std::unexpected("fecha inválida: " + comillas(fecha));
  // The caller means the end date to be included, while the statements compare with <, so the
  // bound moves on to the next midnight. That way the whole last day counts, down to its final
  // fraction of a second.
  if (dia_siguiente) {
    auto siguiente = reportes::dia_siguiente(*dia);
    if (!siguiente) return std::unexpected(siguiente.error());
    dia = *siguiente;
  }
  try {
    const date::local_seconds medianoche{
        date::local_days{date::year{dia->anio} / date::month{dia->mes} / date::day{dia->dia}}};
    // The offset is the one in force at this very midnight, so the two ends of a range that spans
    // a clock change each get their own. At UTC-3 the sum is 00:00 minus -3 hours, which is 03:00.
    const date::sys_seconds utc{medianoche.time_since_epoch() - reportes::zona_posix::desfase_dtstart(*tz, medianoche)};
    return reportes::texto_de_instante({utc, 0});
  } catch (const std::exception& e) {
    return std::unexpected(std::string("no pude ubicar la medianoche local: ") + e.what());
  }
}

// Returns a new object holding the declared parameters alone; further keys in the request are
// ignored. Values come out normalised, so later steps should read this object and not the request.
std::expected<json, std::string> validar(const Consulta& consulta, const json& parametros) {
  // Presence first, then each kind in turn (dates, texts, numbers), so the first failure is always the same one
  // whatever order the model wrote its keys in.
  for (const Parametro& p : consulta.parametros) {
    if (!parametros.is_object() || !parametros.contains(std::string(p.nombre))) {
      return std::unexpected("falta el parámetro " + comillas(p.nombre));
    }
  }
  json validados = json::object();
  for (const TipoParametro tipo : {T::fecha, T::texto, T::numero}) {
    for (const Parametro& p : consulta.parametros) {
      if (p.tipo != tipo) continue;
      const std::string nombre(p.nombre);
      const json& valor = parametros.at(nombre);
      switch (tipo) {
        case T::fecha: {
          if (!valor.is_string()) return std::unexpected(comillas(nombre) + " tiene que ser una fecha entre comillas");
          const auto& texto = valor.get_ref<const std::string&>();
          if (!fecha_valida(texto)) {
            return std::unexpected(comillas(nombre) + " no es una fecha AAAA-MM-DD válida: " + texto);
          }
          validados[nombre] = texto;
          break;
        }
        case T::texto: {
          if (!valor.is_string()) return std::unexpected(comillas(nombre) + " tiene que ser texto entre comillas");
          // The cut comes before the blank test, so 200 spaces followed by a word are refused.
          // Otherwise spaces around a term are kept and take part in the search.
          const std::string prefijo = utf8::cortar(valor.get_ref<const std::string&>(), TOPE_TEXTO);
          if (utf8::recortar(prefijo).empty()) return std::unexpected(comillas(nombre) + " no puede estar vacío");
          // The stored side goes through tl_casefold, which is this very mapping: any other lowering (ASCII only,
          // or one without the final sigma) would miss accented capitals and Greek words.
          validados[nombre] = utf8::minusculas(prefijo);
          break;
        }
        case T::numero: {
          const auto n = numero_de(valor);
          if (!n) return std::unexpected(comillas(nombre) + " tiene que ser un número entero");
          // Out-of-range numbers are moved to the nearest limit: -7 and 0 become 1, 2 to 499 stay
          // as they are, and 10,000 becomes 500.
          validados[nombre] = *n < 2 ? std::int64_t{1} : (*n > LIMITE_MAXIMO - 1 ? LIMITE_MAXIMO : *n);
          break;
        }
      }
    }
  }
  // Both dates are zero-padded to the same width, so comparing them as text gives calendar order.
  // Equal dates pass and cover one whole day.
  if (validados.contains("desde") && validados.contains("hasta")) {
    const auto& desde = validados["desde"].get_ref<const std::string&>();
    const auto& hasta = validados["hasta"].get_ref<const std::string&>();
    if (desde > hasta) {
      return std::unexpected("'desde' (" + desde + ") no puede ser posterior a 'hasta' (" + hasta + ")");
    }
  }
  return validados;
}

// Picks the statement by name and pairs it with its values. The array has to follow the order of
// the ? marks in the SQL text, which is not the same in each branch, so a change to one calls for
// a change to the other.
std::expected<Sentencia, std::string> armar(const Consulta& consulta, std::string_view agente_id, std::string_view zona,
                                            const json& validados, std::string_view desde_utc,
                                            std::string_view hasta_utc) {
  const std::string contacto = s(CONTACTO), texto_mensaje = s(TEXTO_MENSAJE), filtro = s(FILTRO), uniones = s(UNIONES);
  const std::string agente(agente_id), desde(desde_utc), hasta(hasta_utc);
  // Null when the query declares no limit; the branches for those queries do not bind it.
  const json limite = validados.value("limite", json());
  const std::string_view n = consulta.nombre;
  // Binds agent, start and end in that order, which is why these three open the array wherever
  // this piece is used. The end is excluded, matching the bound that cota_utc gives for the
  // following day.
  const std::string rango_de_mensajes = " WHERE m.agente_id = ? AND m.direction = 'inbound' AND " + filtro +
                                        " AND m.created_at >= ? AND m.created_at < ?";

  // Oldest messages come first, so a limit keeps the beginning of the range and leaves out its
  // latest messages.
  if (n == "mensajes_recibidos") {
    return Sentencia{"SELECT m.created_at AS cuando, " + contacto + " AS contacto, m.message_type AS tipo, " +
                         texto_mensaje + " AS texto" + uniones + rango_de_mensajes + " ORDER BY m.created_at LIMIT ?",
                     json::array({agente, desde, hasta, limite})};
  }
  // An automatic value of 1 is shown as artificial intelligence; any other value, null included,
  // is shown as a person.
  if (n == "mensajes_enviados") {
    return Sentencia{"SELECT m.created_at AS cuando, " + contacto +
                         " AS contacto, CASE m.automatic WHEN 1 THEN 'inteligencia artificial' ELSE 'persona' END AS "
                         "quien_escribio, " +
                         texto_mensaje + " AS texto" + uniones +
                         " WHERE m.agente_id = ? AND m.direction = 'outbound' AND " + filtro +
                         " AND m.created_at >= ? AND m.created_at < ? ORDER BY m.created_at LIMIT ?",
                     json::array({agente, desde, hasta, limite})};
  }
  // validar has already lowered the term, so only the stored text is folded here. INSTR searches
  // literally: % and _ are ordinary characters, unlike in LIKE. The term is bound fourth, between
  // the range and the limit.
  if (n == "buscar_en_mensajes") {
    return Sentencia{"SELECT m.created_at AS cuando, " + contacto + " AS contacto, COALESCE(m.content, '') AS texto" +
                         uniones + rango_de_mensajes +
                         " AND INSTR(tl_casefold(COALESCE(m.content, '')), ?) > 0 ORDER BY m.created_at LIMIT ?",
                     json::array({agente, desde, hasta, validados.value("texto", json()), limite})};
  }
  // The reply is the first outbound message with a higher orden in the same conversation, even if
  // it was sent after the range ended. Inbound messages at orden 10 and 11 followed by an outbound
  // one at 12 are therefore both paired with 12. The LEFT JOIN keeps questions that got no reply.
  if (n == "pares_pregunta_respuesta") {
    return Sentencia{
        "SELECT m.created_at AS cuando, " + contacto + " AS contacto, " + texto_mensaje +
            " AS pregunta, COALESCE(r.content, '') AS respuesta, CASE WHEN r.id IS NULL THEN 'sin respuesta' ELSE "
            "'respondido' END AS estado" +
            uniones +
            " LEFT JOIN dulvo_mensajes r ON r.id = (SELECT o.id FROM dulvo_mensajes o WHERE o.conversacion_id = "
            "m.conversacion_id AND o.orden > m.orden AND o.direction = 'outbound' ORDER BY o.orden LIMIT 1)" +
            rango_de_mensajes + " ORDER BY m.created_at LIMIT ?",
        json::array({agente, desde, hasta, limite})};
  }
  // The zone is bound first because its ? stands in the SELECT list. Days are local ones: at UTC-3
  // a message from 01:00 UTC belongs to the day before. A day without messages yields no row, not
  // a row of zeros.
  if (n == "volumen_por_dia") {
    return Sentencia{
        "SELECT tl_local_date(m.created_at, ?) AS dia, SUM(CASE WHEN m.direction = 'inbound' THEN 1 ELSE "
        "0 END) AS recibidos, SUM(CASE WHEN m.direction = 'outbound' THEN 1 ELSE 0 END) AS enviados, "
        "COUNT(DISTINCT m.conversacion_id) AS conversaciones FROM dulvo_mensajes m JOIN "
        "dulvo_conversaciones cv ON cv.id = m.conversacion_id WHERE m.agente_id = ? AND " +
            filtro + " AND m.created_at >= ? AND m.created_at < ? GROUP BY dia ORDER BY dia",
        json::array({std::string(zona), agente, desde, hasta})};
  }
  // Grouped by contact id, so two contacts with the same name stay apart. On equal counts, the one
  // who wrote last comes first.
  if (n == "contactos_mas_activos") {
    return Sentencia{"SELECT " + contacto + " AS contacto, COUNT(*) AS mensajes, MAX(m.created_at) AS ultimo" +
                         uniones + rango_de_mensajes + " GROUP BY ct.id ORDER BY mensajes DESC, ultimo DESC LIMIT ?",
                     json::array({agente, desde, hasta, limite})};
  }
  // The inner join on messages leaves only conversations with at least one message in the range,
  // inbound or outbound. The sin_leer column is the reverse of seen.
  if (n == "conversaciones") {
    // The range sits in the join, so its values come before the agent's.
    return Sentencia{"SELECT " + contacto +
                         " AS contacto, cv.canal AS canal, CASE cv.automatic WHEN 1 THEN 'sí' ELSE 'no' END AS "
                         "contesta_la_ia, CASE cv.seen WHEN 1 THEN 'no' ELSE 'sí' END AS sin_leer, MAX(m.created_at) "
                         "AS ultima_interaccion FROM dulvo_conversaciones cv JOIN dulvo_contactos ct ON ct.id = "
                         "cv.contacto_id JOIN dulvo_mensajes m ON m.conversacion_id = cv.id AND m.created_at >= ? AND "
                         "m.created_at < ? WHERE cv.agente_id = ? AND " +
                         filtro + " GROUP BY cv.id ORDER BY ultima_interaccion DESC LIMIT ?",
                     json::array({desde, hasta, agente, limite})};
  }
  // The query has no limit parameter, so a fixed cap stands in the SQL itself.
  if (n == "traspasos_a_humano") {
    // Hand-overs are read in every conversation: a notice conversation's hand-over is friction too.
    return Sentencia{"SELECT h.created_at AS cuando, " + contacto +
                         " AS contacto, COALESCE(h.motivo, '') AS motivo, CASE WHEN h.resolved_at IS NULL THEN "
                         "'abierto' ELSE 'resuelto' END AS estado FROM dulvo_handoff h JOIN dulvo_conversaciones cv ON "
                         "cv.id = h.conversacion_id JOIN dulvo_contactos ct ON ct.id = cv.contacto_id WHERE "
                         "cv.agente_id = ? AND h.created_at >= ? AND h.created_at < ? ORDER BY h.created_at LIMIT 500",
                     json::array({agente, desde, hasta})};
  }
  // The range applies to the moment the tag was put on, not to the messages of the conversation. A
  // conversation linked twice to the same tag counts once.
  if (n == "etiquetas_usadas") {
    return Sentencia{
        "SELECT tg.nombre AS etiqueta, COUNT(DISTINCT cv.id) AS conversaciones FROM "
        "dulvo_conversacion_tags ctg JOIN dulvo_tags tg ON tg.id = ctg.tag_id JOIN dulvo_conversaciones "
        "cv ON cv.id = ctg.conversacion_id WHERE cv.agente_id = ? AND " +
            filtro +
            " AND ctg.created_at >= ? AND ctg.created_at < ? GROUP BY tg.id ORDER BY conversaciones DESC "
            "LIMIT 500",
        json::array({agente, desde, hasta})};
  }
  // Reached when a catalogue name has no branch above; the error names the query.
  return std::unexpected("la consulta " + comillas(n) + " está declarada pero no implementada");
}

// The agent id comes as an argument of its own. One placed among the parameters has no effect,
// since no parameter list declares it and validar does not copy it.
std::expected<tl_db::Filas, std::string> ejecutar(tl_db::DbOwner& db, std::string_view agente_id, std::string_view zona,
                                                  std::string_view nombre, const json& parametros) {
  const Consulta* consulta = consulta_de(nombre);
  if (consulta == nullptr) return std::unexpected("no existe la consulta " + comillas(nombre));
  auto validados = validar(*consulta, parametros);
  if (!validados) return std::unexpected(validados.error());
  // Both keys are present here: the catalogue entries all declare them, and validar fails when one
  // is missing.
  const auto desde = cota_utc(zona, (*validados)["desde"].get_ref<const std::string&>(), false);
  if (!desde) return std::unexpected(desde.error());
  const auto hasta = cota_utc(zona, (*validados)["hasta"].get_ref<const std::string&>(), true);
  if (!hasta) return std::unexpected(hasta.error());
  auto sentencia = armar(*consulta, agente_id, zona, *validados, *desde, *hasta);
  if (!sentencia) return std::unexpected(sentencia.error());
  auto filas = db.select(sentencia->sql, sentencia->valores);
  if (!filas) return std::unexpected("no pude consultar " + comillas(nombre) + ": " + filas.error());
  return std::move(*filas);
}

// The budget is compared with size(), so it counts bytes, and accented letters weigh more than
// one. Rows go in whole, numbered from 1, until the next one would no longer leave room for the
// closing note.
std::string tabular(std::string_view titulo, const tl_db::Filas& filas, std::size_t presupuesto) {
  std::string tabla = "### " + s(titulo) + "\n";
  if (filas.empty()) return tabla + "(no hay datos en ese período)\n\n";
  // The length of the note varies only with the digits of its two counts. With 1,000 rows the
  // space is reserved for "1000 de 1000", so the shorter "37 de 1000" fits as well.
  const auto nota = [&](std::size_t mostradas) {
    return "(se muestran " + std::to_string(mostradas) + " de " + std::to_string(filas.size()) +
           " filas: el resto no entra en una sola lectura. Si necesitás el total exacto, pedí un agregado en vez del "
           "detalle.)\n";
  };
  // Room for the note at its longest, plus the closing line break, is kept free from the start.
  const std::size_t reserva = nota(filas.size()).size() + 1;
  for (std::size_t i = 0; i < filas.size(); ++i) {
    std::string linea = std::to_string(i + 1) + ". ";
    bool primera = true;
    // Row objects keep their keys in byte order, which is the order the cells are written in.
    for (const auto& [columna, valor] : filas[i].items()) {
      if (!primera) linea += " | ";
      primera = false;
      linea += columna + ": ";
      // Text is written bare, because dump would add quotes and escapes. A null leaves just the
      // column name and its colon.
      if (valor.is_string()) {
        linea += valor.get_ref<const std::string&>();
      } else if (!valor.is_null()) {
        linea += valor.dump();
      }
    }
    linea += "\n";
    // Stops at the first row that does not fit, even if a later, shorter one would. The rows shown
    // are therefore the first i without gaps, and i is the right count for the note: at i = 37,
    // rows 1 to 37 have been written.
    if (tabla.size() + linea.size() + reserva > presupuesto) {
      tabla += nota(i);
      break;
    }
    tabla += linea;
  }
  return tabla + "\n";
}

}  // namespace orvia
