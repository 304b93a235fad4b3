/*
 * Turns an engine's free-form answer into a hand-over verdict, then lets later checks take a
 * hand-over back but never add one. clasificar_con builds the prompt from the settings and the
 * shortened history, pulls a JSON object out of the answer, reads it with interpretar, and then
 * runs the quote check, the complaint gate and the audit in that order. Each gate refuses only
 * while asignar_agente is still true, so gate names the first refusal, and the second engine call
 * is spent only on a hand-over that survived the program's own rules.
 */
#include "src/respuesta/derivacion.h"

#include "base/filas.h"
#include "base/json_texto.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/respuesta/derivacion_textos.h"

namespace derivacion {
namespace {

constexpr std::size_t HISTORIAL_CLASIFICADOR = 40;
constexpr std::size_t HISTORIAL_AUDITORIA = 14;
constexpr std::size_t MAX_CITAS = 6;
constexpr std::size_t MAX_CITA = 300;

// UTF-8 continuation bytes have the form 10xxxxxx. An index at the end counts as a boundary, so a
// time of exactly 16 bytes passes.
bool es_continuacion(std::string_view t, std::size_t i) {
  return i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;
}

// "[date time] " from a stored time such as "2025-03-04T09:05:33.120Z", when its slices are whole characters.
std::string prefijo_de_hora(std::string_view creado) {
  // The cuts fall at bytes 10, 11 and 16; one inside a character would put broken UTF-8 into the
  // prompt. The stored time in the example above gives "[2025-03-04 09:05] ".
  if (creado.size() < 16 || es_continuacion(creado, 10) || es_continuacion(creado, 11) || es_continuacion(creado, 16))
    return "";
  return "[" + std::string(creado.substr(0, 10)) + " " + std::string(creado.substr(11, 5)) + "] ";
}

// Leaves gate empty and tipo_condicion at "otra"; clasificar_con returns it at once, so no gate or
// audit can undo this hand-over.
Veredicto sin_veredicto() {
  Veredicto v;
  v.asignar_agente = true;
  v.motivo = std::string(textos::SIN_VEREDICTO);
  return v;
}

bool es_alfanumerico(char32_t c) { return unicode::es_alfabetico(c) || unicode::es_numerico(c); }

}  // namespace

std::expected<Condiciones, std::string> leer(tl_db::DbOwner& db, std::string_view agente_id) {
  auto filas = db.select("SELECT conditions, check_response FROM dulvo_agente_config WHERE agente_id = ?",
                         nlohmann::json::array({std::string(agente_id)}));
  if (!filas) return std::unexpected("condiciones de traspaso: " + filas.error());
  Condiciones c;
  if (filas->empty()) return c;
  const nlohmann::json& fila = filas->front();
  c.conditions = utf8::recortar(filas::texto_de(fila, "conditions"));
  const auto it = fila.find("check_response");
  // Only the integer 1 turns the setting on; a missing column, null, text or a JSON boolean reads
  // as false.
  c.check_response = it != fila.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
  return c;
}

// Replaces the engine's motivo as well, which the other two gates keep, because that text argues
// for a hand-over that is no longer made.
void Veredicto::rechazar_por_consistencia() {
  asignar_agente = false;
  gate = "c5_consistencia";
  motivo = std::string(textos::SOLICITUD_ANTERIOR);
}

std::string historial_recortado(const std::vector<presupuesto::Mensaje>& historial, std::string_view agente,
                                std::size_t limite) {
  // With 50 entries and a limit of 40, inicio is 10: the lead line counts 10 and entries 10 to 49
  // follow. The comparison comes first because the unsigned subtraction would wrap on a short
  // history.
  const std::size_t inicio = historial.size() > limite ? historial.size() - limite : 0;
  std::string t;
  if (inicio > 0) {
    t.append(textos::OMITIDOS_ANTES);
    t += std::to_string(inicio);
    t.append(textos::OMITIDOS_DESPUES);
  }
  for (std::size_t i = inicio; i < historial.size(); ++i) {
    const presupuesto::Mensaje& m = historial[i];
    if (i > inicio) t += '\n';
    t += prefijo_de_hora(m.created_at);
    t.append(m.saliente ? agente : std::string_view("Cliente"));
    t += ": ";
    t += m.content;
  }
  return t;
}

std::optional<nlohmann::json> extraer_json(std::string_view texto) {
  const auto objeto = json_texto::primer_objeto(texto);
  if (!objeto) return std::nullopt;
  // The false argument turns parse exceptions off; bad JSON comes back as a discarded value
  // instead.
  auto j = nlohmann::json::parse(*objeto, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Accepts a lone string as a list of one, since an engine may answer with either form. Blank texts
// and elements that are not strings are dropped without an error.
std::vector<std::string> lista(const nlohmann::json* valor) {
  std::vector<std::string> l;
  if (valor == nullptr) return l;
  if (valor->is_string()) {
    std::string t = utf8::recortar(valor->get<std::string>());
    if (!t.empty()) l.push_back(std::move(t));
  } else if (valor->is_array()) {
    for (const nlohmann::json& e : *valor) {
      if (!e.is_string()) continue;
      std::string t = utf8::recortar(e.get<std::string>());
      if (!t.empty()) l.push_back(std::move(t));
    }
  }
  return l;
}

std::string normalizar(std::string_view texto) {
  std::string salida;
  bool blanco = false;
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t c = utf8::siguiente(texto, i);
    if (utf8::es_blanco(c)) {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing ones vanish: "  Hola   Mundo " becomes "hola mundo".
      blanco = !salida.empty();
      continue;
    }
    if (blanco) salida += ' ';
    blanco = false;
    const unicode::Minuscula m = unicode::minuscula(c);
    for (std::uint8_t k = 0; k < m.n; ++k) utf8::agregar(salida, m.cps[k]);
  }
  return salida;
}

bool evidencia_sostenida(std::string_view cita, std::string_view conversacion) {
  const std::string q = normalizar(cita);
  // A quote with nothing left after normalising cannot be disproved, so it counts as held up.
  if (q.empty() || conversacion.find(q) != std::string_view::npos) return true;
  std::size_t piezas = 0, halladas = 0;
  std::string pieza;
  std::size_t letras = 0;
  auto cerrar = [&] {
    // letras counts characters, not bytes, so an accented letter weighs one. Shorter pieces are
    // ignored because they turn up in almost any text.
    if (letras >= 3) {
      ++piezas;
      if (conversacion.find(pieza) != std::string_view::npos) ++halladas;
    }
    pieza.clear();
    letras = 0;
  };
  for (std::size_t i = 0; i < q.size();) {
    const char32_t c = utf8::siguiente(q, i);
    if (!es_alfanumerico(c)) {
      cerrar();
      continue;
    }
    utf8::agregar(pieza, c);
    ++letras;
  }
  // The last piece has no separator after it and must be closed by hand.
  cerrar();
  if (piezas == 0) return true;
  // Six of seven pieces found is 0.857 and passes; five of six is 0.833 and fails.
  return static_cast<double>(halladas) / static_cast<double>(piezas) >= 0.85;
}

// Throws when asignar_agente is missing or not a boolean, so callers check it first, as
// clasificar_con does. Every other key may be absent or of the wrong type and then falls back to
// an empty value or "otra".
Veredicto interpretar(const nlohmann::json& r) {
  Veredicto v;
  v.asignar_agente = r.at("asignar_agente").get<bool>();
  const auto texto = [&](const char* clave) {
    const auto it = r.find(clave);
    return it != r.end() && it->is_string() ? utf8::recortar(it->get<std::string>()) : std::string();
  };
  v.motivo = texto("motivo");
  const std::string tipo = utf8::minusculas(texto("tipo_condicion"));
  v.tipo_condicion = tipo == "queja" || tipo == "salud" ? tipo : "otra";
  const auto campo = [&](const char* clave) -> const nlohmann::json* {
    const auto it = r.find(clave);
    return it == r.end() ? nullptr : &*it;
  };
  v.datos_pendientes = lista(campo("datos_pendientes"));
  v.evidencia = lista(campo("evidencia"));
  if (v.evidencia.size() > MAX_CITAS) v.evidencia.resize(MAX_CITAS);
  for (std::string& e : v.evidencia) e = utf8::cortar(e, MAX_CITA);
  return v;
}

std::string prompt_clasificador(std::string_view conditions, std::string_view historial, std::string_view mensaje) {
  std::string p;
  for (std::string_view pieza : textos::CLASIFICADOR_ANTES) p.append(pieza);
  p.append(conditions);
  p.append(textos::CLASIFICADOR_TRAS_CONDICIONES);
  for (std::string_view pieza : textos::CLASIFICADOR_ANTES_DEL_HISTORIAL) p.append(pieza);
  p.append(historial);
  p.append(textos::CLASIFICADOR_TRAS_HISTORIAL);
  p.append(mensaje);
  p.append(textos::CLASIFICADOR_FIN);
  return p;
}

std::string prompt_auditoria(std::string_view motivo, std::string_view historial, std::string_view mensaje) {
  std::string p(textos::AUDITORIA_INICIO);
  p.append(motivo);
  p.append(textos::AUDITORIA_TRAS_MOTIVO);
  p.append(historial);
  p.append(textos::AUDITORIA_TRAS_HISTORIAL);
  p.append(mensaje);
  p.append(textos::AUDITORIA_FIN);
  return p;
}

std::optional<Veredicto> clasificar_con(const Motor& motor, std::string_view conditions,
                                        const std::vector<presupuesto::Mensaje>& historial, std::string_view agente,
                                        std::string_view mensaje) {
  if (utf8::recortar(mensaje).empty()) return std::nullopt;
  const auto respuesta =
      motor(prompt_clasificador(conditions, historial_recortado(historial, agente, HISTORIAL_CLASIFICADOR), mensaje));
  if (!respuesta) return sin_veredicto();
  const auto objeto = extraer_json(*respuesta);
  if (!objeto || !objeto->is_object()) return sin_veredicto();
  const auto asignar = objeto->find("asignar_agente");
  // A text such as "true" is not accepted as a decision; this check also keeps interpretar from
  // throwing.
  if (asignar == objeto->end() || !asignar->is_boolean()) return sin_veredicto();

  Veredicto v = interpretar(*objeto);
  // Health cases skip the quote check, so a paraphrased quote cannot hold back an urgent
  // hand-over.
  if (v.asignar_agente && v.tipo_condicion != "salud" && !v.evidencia.empty()) {
    std::string del_cliente(mensaje);
    // Reads the customer's side of the whole history, not just the 40 entries quoted in the
    // prompt, and leaves out the business's messages so its words cannot serve as the customer's
    // evidence.
    for (const presupuesto::Mensaje& m : historial) {
      if (!m.saliente) del_cliente += " \n " + m.content;
    }
    const std::string conversacion = normalizar(del_cliente);
    for (const std::string& cita : v.evidencia) {
      if (!evidencia_sostenida(cita, conversacion)) {
        v.asignar_agente = false;
        v.gate = "c5_factual";
        break;
      }
    }
  }
  if (v.tipo_condicion == "queja" && !v.datos_pendientes.empty()) {
    // Set even if the quote check has already refused; gate then stays "c5_factual", while the
    // turn is still marked as a complaint lacking data.
    v.queja_en_curso = true;
    if (v.asignar_agente) {
      v.asignar_agente = false;
      v.gate = "c2_queja";
    }
  }
  // Without history there is no earlier request for the reason to rest on, so the audit is not
  // run.
  if (v.asignar_agente && !historial.empty()) {
    const auto auditoria =
        motor(prompt_auditoria(v.motivo, historial_recortado(historial, agente, HISTORIAL_AUDITORIA), mensaje));
    if (auditoria) {
      const auto a = extraer_json(*auditoria);
      if (a && a->is_object()) {
        const auto consistente = a->find("consistente");
        // Only an explicit false refuses; a failed run, unreadable JSON or a missing key leaves
        // the hand-over standing.
        if (consistente != a->end() && consistente->is_boolean() && !consistente->get<bool>())
          v.rechazar_por_consistencia();
      }
    }
  }
  return v;
}

std::string hint_de_queja(const std::vector<std::string>& faltan) {
  std::string datos;
  for (const std::string& f : faltan) {
    const std::string t = utf8::recortar(f);
    if (t.empty()) continue;
    if (!datos.empty()) datos += "; ";
    datos += t;
  }
  // When no usable item is left, a general phrase fills the gap so the sentence around it still
  // reads whole.
  if (datos.empty()) datos = textos::QUEJA_SIN_DATOS;
  return std::string(textos::QUEJA_ANTES) + datos + std::string(textos::QUEJA_DESPUES);
}

}  // namespace derivacion
