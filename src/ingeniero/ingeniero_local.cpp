/*
 * Keeps the engineer's files for each agent (change history, chats, drafts, turn outcomes) and
 * applies or undoes changes to a field or document, with a record of each. Files go through an
 * Almacen; AlmacenReal asks for the key on each read of an existing file and on each save. aplicar
 * and restaurar take CANDADO, load the history and pass it to aplicar_en, which saves a
 * "preparada" version, writes the value and then marks the version "aplicada" or "fallo".
 * aplicar_en takes no lock itself, so its caller must hold it. The commands at the end supply the
 * real store, the key and the current time.
 */
#include "src/ingeniero/ingeniero_local.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/ingeniero/ingeniero_config.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/salida.h"

namespace ingeniero_local {

namespace {

using nlohmann::json;

// Reading and saving must name the same container, or saved files would not be found again.
constexpr std::string_view CONTENEDOR = "ingeniero";

std::unexpected<std::string> falla(std::string_view codigo) { return std::unexpected(std::string(codigo)); }

// Agent ids and draft contexts become part of file names, so only 1 to 128 ASCII letters, digits,
// hyphens and underscores pass. Neither a dot nor a path separator can get into the name.
bool nombre_valido(std::string_view v) {
  return !v.empty() && v.size() <= 128 && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string archivo_historial(std::string_view agente) { return "historial-" + std::string(agente) + ".json"; }
std::string archivo_charlas(std::string_view agente) { return "charlas-" + std::string(agente) + ".json"; }
std::string archivo_turnos(std::string_view agente) { return "turnos-" + std::string(agente) + ".json"; }

// Compact JSON with every object's members in byte order (nlohmann's own objects keep them so), or none when the
// value holds text that is not UTF-8.
std::optional<std::string> compacto(const json& valor) {
  try {
    // dump throws on text that is not valid UTF-8, which the callers report as a code of their
    // own.
    return valor.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// A stored opaque JSON value: null when there is no file, the code when it does not parse.
std::expected<json, std::string> leer_json(Almacen& almacen, const std::string& nombre, std::string_view ilegible) {
  // Keeps three cases apart: a store failure is passed on, a missing file is null, and bytes that
  // do not parse give the caller's code. A file that exists but is empty belongs to the last case.
  auto bytes = almacen.leer(nombre);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return json();
  json valor = json::parse(**bytes, nullptr, false);
  if (valor.is_discarded()) return falla(ilegible);
  return valor;
}

// The same value with every object's members in byte order of their names.
json ordenado(const nlohmann::ordered_json& valor) {
  if (valor.is_object()) {
    json r = json::object();
    for (const auto& [k, v] : valor.items()) r[k] = ordenado(v);
    return r;
  }
  if (valor.is_array()) {
    json r = json::array();
    for (const auto& v : valor) r.push_back(ordenado(v));
    return r;
  }
  if (valor.is_string()) return valor.get_ref<const std::string&>();
  if (valor.is_boolean()) return valor.get<bool>();
  // Unsigned must be tested before integer, because is_number_integer is also true for unsigned
  // values. In the other order 18446744073709551615 would go through int64 and come out as -1.
  if (valor.is_number_unsigned()) return valor.get<std::uint64_t>();
  if (valor.is_number_integer()) return valor.get<std::int64_t>();
  if (valor.is_number_float()) return valor.get<double>();
  return nullptr;
}

// Strict on purpose of its result: one malformed entry makes leer_historial reject the whole file.
std::expected<Version, std::string> version_de(const json& v) {
  if (!v.is_object()) return falla("TL_ING_HISTORIAL_ILEGIBLE");
  Version r;
  // The position in this list matters: the loop treats indexes 10 and 11 as optional, so a new
  // required member has to go before them and the limit has to move with it.
  const std::array<std::pair<std::string_view, std::string*>, 12> miembros = {{{"id", &r.id},
                                                                               {"fecha", &r.fecha},
                                                                               {"campo", &r.campo},
                                                                               {"titulo", &r.titulo},
                                                                               {"documento", &r.documento},
                                                                               {"antes", &r.antes},
                                                                               {"despues", &r.despues},
                                                                               {"porque", &r.porque},
                                                                               {"origen", &r.origen},
                                                                               {"estado", &r.estado},
                                                                               {"restaura", &r.restaura},
                                                                               {"detalle", &r.detalle}}};
  for (std::size_t i = 0; i < miembros.size(); ++i) {
    const auto it = v.find(miembros[i].first);
    // The last two came later: older files lack them.
    if (it == v.end() && i >= 10) continue;
    // Being optional covers absence only. A "detalle" that is present but null still rejects the
    // entry.
    if (it == v.end() || !it->is_string()) return falla("TL_ING_HISTORIAL_ILEGIBLE");
    *miembros[i].second = it->get<std::string>();
  }
  return r;
}

}  // namespace

AlmacenReal::AlmacenReal(ingeniero_aplicar::Clave clave) : clave_(std::move(clave)) {}
AlmacenReal::AlmacenReal() : clave_(archivos::clave) {}

// The file's existence is settled before the key is requested, so an agent with nothing saved gets
// an empty optional without needing a key.
std::expected<std::optional<std::string>, std::string> AlmacenReal::leer(const std::string& nombre) {
  auto carpeta = archivos::dir_contenedor(CONTENEDOR);
  if (!carpeta) return std::unexpected(carpeta.error());
  const std::filesystem::path ruta = *carpeta / nombre;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(ruta, ec)) || ec) return std::optional<std::string>();
  auto k = clave_();
  if (!k) return std::unexpected(k.error());
  auto bytes = archivos::leer_con(CONTENEDOR, ruta.string(), *k);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

// Without a key nothing is written, and the key's own error goes back to the caller.
std::expected<void, std::string> AlmacenReal::guardar(const std::string& nombre, std::string_view bytes) {
  auto k = clave_();
  if (!k) return std::unexpected(k.error());
  auto r = archivos::guardar_con(CONTENEDOR, nombre, bytes, *k);
  if (!r) return std::unexpected(r.error());
  return {};
}

// These names are the ones version_de looks up, and this is also the form written to the history
// file. Renaming one here makes saved histories unreadable.
nlohmann::ordered_json a_json(const Version& v) {
  nlohmann::ordered_json j;
  j["id"] = v.id;
  j["fecha"] = v.fecha;
  j["campo"] = v.campo;
  j["titulo"] = v.titulo;
  j["documento"] = v.documento;
  j["antes"] = v.antes;
  j["despues"] = v.despues;
  j["porque"] = v.porque;
  j["origen"] = v.origen;
  j["estado"] = v.estado;
  j["restaura"] = v.restaura;
  j["detalle"] = v.detalle;
  return j;
}

std::expected<void, std::string> agente_valido(std::string_view agente) {
  if (!nombre_valido(agente)) return falla("TL_ING_SIN_AGENTE");
  return {};
}

// Both parts follow the same naming rule but fail with different codes, which tells the caller
// whether the agent or the context was refused.
std::expected<std::string, std::string> archivo_borrador(std::string_view agente, std::string_view contexto) {
  if (auto ok = agente_valido(agente); !ok) return std::unexpected(ok.error());
  if (!nombre_valido(contexto)) return falla("TL_ING_BORRADOR_INVALIDO");
  return "borrador-" + std::string(agente) + "-" + std::string(contexto) + ".json";
}

// No file means an empty history, while a file of the wrong shape is an error. aplicar and
// restaurar stop on that error, so they do not overwrite a history they could not read.
std::expected<std::vector<Version>, std::string> leer_historial(Almacen& almacen, std::string_view agente) {
  if (auto ok = agente_valido(agente); !ok) return std::unexpected(ok.error());
  auto bytes = almacen.leer(archivo_historial(agente));
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<Version> r;
  if (!*bytes) return r;
  const json archivo = json::parse(**bytes, nullptr, false);
  const auto lista = archivo.is_object() ? archivo.find("versiones") : archivo.end();
  if (!archivo.is_object() || lista == archivo.end() || !lista->is_array()) return falla("TL_ING_HISTORIAL_ILEGIBLE");
  for (const json& v : *lista) {
    auto version = version_de(v);
    if (!version) return std::unexpected(version.error());
    r.push_back(std::move(*version));
  }
  return r;
}

// New versions are appended, so the search from the front drops the oldest removable one first.
// Applied and prepared versions are never dropped, since they can still be restored; the list may
// therefore stay over VERSIONES_MAX. Two over the limit with a single "fallo" ends one over.
void podar(std::vector<Version>& versiones) {
  while (versiones.size() > VERSIONES_MAX) {
    const auto it = std::find_if(versiones.begin(), versiones.end(),
                                 [](const Version& v) { return v.estado == "restaurada" || v.estado == "fallo"; });
    if (it == versiones.end()) return;
    versiones.erase(it);
  }
}

// Prunes the caller's own vector, not a copy. Iterators and positions taken before the call may no
// longer hold, so look versions up by id afterwards.
std::expected<void, std::string> guardar_historial(Almacen& almacen, std::string_view agente,
                                                   std::vector<Version>& versiones) {
  podar(versiones);
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const Version& v : versiones) lista.push_back(a_json(v));
  nlohmann::ordered_json archivo;
  archivo["versiones"] = std::move(lista);
  std::string texto;
  try {
    texto = archivo.dump();
  } catch (const nlohmann::json::exception&) {
    return falla("TL_ING_SIN_HISTORIAL");
  }
  if (auto ok = agente_valido(agente); !ok) return std::unexpected(ok.error());
  // The store's own message is replaced by one code, so callers see the same failure whether
  // encoding or writing went wrong.
  if (!almacen.guardar(archivo_historial(agente), texto)) return falla("TL_ING_SIN_HISTORIAL");
  return {};
}

std::expected<json, std::string> leer_charlas(Almacen& almacen, std::string_view agente) {
  if (auto ok = agente_valido(agente); !ok) return std::unexpected(ok.error());
  return leer_json(almacen, archivo_charlas(agente), "TL_ING_CHARLAS_ILEGIBLES");
}

// Shape, encoding and size are checked before the agent id, so with several faults the data's code
// is the one returned.
std::expected<void, std::string> guardar_charlas(Almacen& almacen, std::string_view agente, const json& datos) {
  if (!datos.is_object()) return falla("TL_ING_CHARLAS_INVALIDAS");
  auto texto = compacto(datos);
  if (!texto) return falla("TL_ING_CHARLAS_INVALIDAS");
  // The limit counts bytes of the compact text, not characters: "ñ" takes two.
  if (texto->size() > CHARLAS_MAX) return falla("TL_ING_CHARLAS_ENORMES");
  if (auto ok = agente_valido(agente); !ok) return std::unexpected(ok.error());
  return almacen.guardar(archivo_charlas(agente), *texto);
}

std::expected<json, std::string> leer_borrador(Almacen& almacen, std::string_view agente, std::string_view contexto) {
  auto nombre = archivo_borrador(agente, contexto);
  if (!nombre) return std::unexpected(nombre.error());
  return leer_json(almacen, *nombre, "TL_ING_BORRADOR_ILEGIBLE");
}

// Same sequence of checks as guardar_charlas, with one file per agent and context.
// archivo_borrador validates both names before the store is touched.
std::expected<void, std::string> guardar_borrador(Almacen& almacen, std::string_view agente, std::string_view contexto,
                                                  const json& datos) {
  if (!datos.is_object()) return falla("TL_ING_BORRADOR_INVALIDO");
  auto texto = compacto(datos);
  if (!texto) return falla("TL_ING_BORRADOR_INVALIDO");
  if (texto->size() > BORRADOR_MAX) return falla("TL_ING_BORRADOR_ENORME");
  auto nombre = archivo_borrador(agente, contexto);
  if (!nombre) return std::unexpected(nombre.error());
  return almacen.guardar(*nombre, *texto);
}

// More lenient than leer_historial: a file of another shape gives an empty list, and entries that
// registros::leer does not accept are skipped. Only a bad agent id, a store failure or unparseable
// JSON is an error.
std::expected<std::vector<Desenlace>, std::string> leer_desenlaces(Almacen& almacen, std::string_view agente) {
  if (auto ok = agente_valido(agente); !ok) return std::unexpected(ok.error());
  auto archivo = leer_json(almacen, archivo_turnos(agente), "TL_ING_TURNOS_ILEGIBLES");
  if (!archivo) return std::unexpected(archivo.error());
  std::vector<Desenlace> r;
  if (!archivo->is_object()) return r;
  const auto turnos = archivo->find("turnos");
  if (turnos == archivo->end() || !turnos->is_array()) return r;
  for (const json& t : *turnos) {
    if (auto d = registros::leer<Desenlace>(t)) r.push_back(std::move(*d));
  }
  return r;
}

// An empty optional means the request has no recorded outcome; an error means the list could not
// be read. Callers must not treat the two alike.
std::expected<std::optional<Desenlace>, std::string> leer_desenlace(Almacen& almacen, std::string_view agente,
                                                                    std::string_view solicitud) {
  auto todos = leer_desenlaces(almacen, agente);
  if (!todos) return std::unexpected(todos.error());
  for (Desenlace& d : *todos) {
    if (d.solicitud == solicitud) return std::optional<Desenlace>(std::move(d));
  }
  return std::optional<Desenlace>();
}

std::expected<void, std::string> guardar_desenlace(Almacen& almacen, std::string_view agente,
                                                   const Desenlace& desenlace) {
  // Held from the read to the save, so that two outcomes finishing together cannot both start from
  // the same list and lose one of them.
  std::lock_guard candado(CANDADO);
  // A failed read counts as an empty list, so the new outcome is still saved, on its own. An
  // invalid agent id also passes here and is refused just before the save.
  std::vector<Desenlace> turnos = leer_desenlaces(almacen, agente).value_or(std::vector<Desenlace>{});
  // Saving a request again replaces its earlier outcome and moves it to the front. The list is
  // thus newest first, and both cuts below take from the end.
  std::erase_if(turnos, [&](const Desenlace& d) { return d.solicitud == desenlace.solicitud; });
  turnos.insert(turnos.begin(), desenlace);
  if (turnos.size() > TURNOS_MAX) turnos.resize(TURNOS_MAX);
  // Each outcome is written once, its members in byte order; the file is their list, shortened from the oldest end
  // until it fits.
  std::vector<std::string> piezas;
  for (const Desenlace& d : turnos) {
    auto pieza = compacto(ordenado(registros::escribir(d)));
    // One outcome with invalid UTF-8 stops the whole save before anything is written.
    if (!pieza) return falla("TL_ING_NO_SE_GUARDO");
    piezas.push_back(std::move(*pieza));
  }
  constexpr std::string_view INICIO = R"({"turnos":[)", FIN = R"(],"version":1})";
  // The size of the final text, with one comma fewer than there are pieces. Pieces of 100, 200 and
  // 300 bytes give 11 + 14 + 2 + 600 = 627. The list holds at least the new outcome, so the
  // subtraction cannot wrap.
  std::size_t largo = INICIO.size() + FIN.size() + piezas.size() - 1;
  for (const std::string& p : piezas) largo += p.size();
  while (largo > TURNOS_BYTES_MAX) {
    // The newest outcome is never dropped: if it does not fit alone, the save fails.
    if (piezas.size() == 1) return falla("TL_ING_NO_SE_GUARDO");
    // The extra 1 is the comma that goes with the piece. In the example above, dropping the last
    // piece leaves 627 - 301 = 326.
    largo -= piezas.back().size() + 1;
    piezas.pop_back();
  }
  std::string texto(INICIO);
  for (std::size_t i = 0; i < piezas.size(); ++i) texto += (i ? "," : "") + piezas[i];
  texto += FIN;
  if (auto ok = agente_valido(agente); !ok) return std::unexpected(ok.error());
  return almacen.guardar(archivo_turnos(agente), texto);
}

// Builds the name from the title without its extension, the side asked for and the digits of the
// date. "¿Precios 1.5?.pdf" becomes "_Precios_1_5_", is trimmed to "Precios_1_5", and with
// "anterior" starts "Precios_1_5-anterior-".
std::string nombre_descarga(std::string_view titulo, std::string_view cual, std::string_view fecha) {
  const std::size_t punto = titulo.rfind('.');
  const std::u32string tallo = utf8::decodificar(punto == std::string_view::npos ? titulo : titulo.substr(0, punto));
  std::u32string mapeado;
  for (char32_t cp : tallo) {
    // Counts code points before the outer underscores are trimmed, so the stem may end up shorter
    // than 60 characters, or longer than 60 bytes when it has accents.
    if (mapeado.size() == 60) break;
    const bool queda =
        cp < 0x80 ? (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9') || cp == U'-'
                  : unicode::es_alfabetico(cp) || unicode::es_numerico(cp);
    mapeado.push_back(queda ? cp : U'_');
  }
  // An empty stem, or one made only of replaced characters, has no position here and takes the
  // name "cambio".
  const std::size_t ini = mapeado.find_first_not_of(U'_');
  std::string raiz =
      ini == std::u32string::npos
          ? std::string("cambio")
          : utf8::codificar(std::u32string_view(mapeado).substr(ini, mapeado.find_last_not_of(U'_') + 1 - ini));
  std::string sello;
  for (char c : fecha) {
    if (c >= '0' && c <= '9' && sello.size() < 14) sello += c;
  }
  // Anything other than "anterior" counts as the new text. texto_version makes the same choice for
  // the content, and the two must agree or the file name would contradict what is inside.
  return raiz + "-" + (cual == "anterior" ? "anterior" : "nueva") + "-" + sello + ".txt";
}

std::expected<Texto, std::string> texto_version(Almacen& almacen, std::string_view agente, std::string_view id,
                                                std::string_view cual) {
  auto versiones = leer_historial(almacen, agente);
  if (!versiones) return std::unexpected(versiones.error());
  for (const Version& v : *versiones) {
    if (v.id == id) return Texto{nombre_descarga(v.titulo, cual, v.fecha), cual == "anterior" ? v.antes : v.despues};
  }
  return falla("TL_ING_VERSION_DESCONOCIDA");
}

std::expected<std::string, std::string> descargar_version(Almacen& almacen, std::string_view agente,
                                                          std::string_view id, std::string_view cual) {
  auto texto = texto_version(almacen, agente, id, cual);
  if (!texto) return std::unexpected(texto.error());
  auto ruta = ingeniero_aplicar::guardar_en_descargas(texto->nombre, texto->texto);
  if (!ruta) return std::unexpected(ruta.error());
  return utf8::reparar(ruta->string());
}

// ---- Applying and restoring ----

nlohmann::ordered_json a_json(const Registrado& r) {
  nlohmann::ordered_json j;
  j["aplicado"] = ingeniero_aplicar::a_json(r.aplicado);
  j["version"] = a_json(r.version);
  return j;
}

// Gives the value in force, the title to show and, for documents, the name the library resolved. A
// field goes through the full leer_config, so a failed document listing also fails a field.
std::expected<Actual, std::string> valor_actual(tl_db::DbOwner& db, std::string_view agente, std::string_view campo,
                                                std::string_view documento) {
  biblioteca::DelAlmacen fuente(db);
  if (campo != "documento") {
    const ingeniero::Campo* entrada = ingeniero::campo_de(campo);
    if (!entrada) return falla("TL_ING_CAMPO_DESCONOCIDO");
    auto config = ingeniero::leer_config(fuente, agente);
    if (!config) return std::unexpected(config.error());
    return Actual{ingeniero::valor_de(*config, entrada->clave), std::string(entrada->titulo), ""};
  }
  auto primera = biblioteca::leer(fuente, agente, documento, 0);
  // Whatever stopped the library from reading the document, the caller sees this one code.
  if (!primera) return falla("TL_ING_SIN_DOCUMENTO");
  auto texto = ingeniero_aplicar::texto_completo(fuente, agente, primera->nombre);
  if (!texto) return std::unexpected(texto.error());
  // A partial text is refused because it would be recorded as the previous value, and restoring it
  // later would write back a shortened document.
  if (!texto->completo) return falla("TL_ING_DOCUMENTO_ENORME");
  return Actual{std::move(texto->texto), primera->nombre, primera->nombre};
}

// Expects CANDADO to be held and `versiones` to be the history just loaded. On return the vector
// may be longer, pruned and reordered by position, so the caller's iterators are void.
std::expected<Registrado, std::string> aplicar_en(Almacen& almacen, tl_db::DbOwner& db, std::string_view agente,
                                                  std::vector<Version>& versiones, const Pedido& pedido,
                                                  std::string_view restaura, std::string_view fecha,
                                                  const ingeniero_aplicar::Clave& clave) {
  if (utf8::caracteres(pedido.despues) > ingeniero_aplicar::TEXTO_MAX) return falla("TL_ING_TEXTO_ENORME");
  auto actual = valor_actual(db, agente, pedido.campo, pedido.documento);
  if (!actual) return std::unexpected(actual.error());
  // Comparisons use trimmed text: with "Hola" stored, a proposal of " Hola " is no change, and an
  // expected "Hola " still matches.
  const std::string actual_r = utf8::recortar(actual->actual);
  // Tested before the no-change check, so if someone else has already written the proposed text,
  // an outdated `esperado` is still reported as an outside change. Without `esperado` this test is
  // skipped.
  if (pedido.esperado && utf8::recortar(*pedido.esperado) != actual_r) return falla("TL_ING_CAMBIO_AJENO");
  if (utf8::recortar(pedido.despues) == actual_r) return falla("TL_ING_SIN_CAMBIO");

  const std::string azar = dedup::identificador();
  Version v;
  // A long identifier is cut to 24 characters. One under 12 is replaced by a running number: with
  // seven versions in the list, "v8".
  v.id = azar.size() >= 12 ? azar.substr(0, 24) : "v" + std::to_string(versiones.size() + 1);
  v.fecha = fecha;
  v.campo = pedido.campo;
  v.titulo = actual->titulo;
  v.documento = actual->documento;
  v.antes = actual->actual;
  v.despues = pedido.despues;
  v.porque = utf8::cortar(pedido.porque, PORQUE_MAX);
  // An unknown or empty origin is recorded as "probar".
  v.origen = pedido.origen == "conversacion" || pedido.origen == "restauracion" ? pedido.origen : "probar";
  v.estado = "preparada";
  v.restaura = restaura;
  versiones.push_back(v);
  // Recorded before the write: if the program stops after it, the version is there to restore.
  if (auto guardado = guardar_historial(almacen, agente, versiones); !guardado) {
    // Pruning ran before the save failed, but it removes only restored or failed versions, so the
    // last element is still the one just added.
    versiones.pop_back();
    return std::unexpected(guardado.error());
  }

  // The document is addressed by the name the library resolved, not by the one in the request.
  auto escrito =
      pedido.campo == "documento"
          ? ingeniero_aplicar::aplicar_documento(db, agente, actual->documento, pedido.despues, actual->actual, fecha,
                                                 clave)
          : ingeniero_aplicar::aplicar_campo(db, agente, pedido.campo, pedido.despues, actual->actual, fecha);
  // Pruning may have moved it, but never removed it: a prepared version is never pruned.
  const auto propia =
      std::find_if(versiones.rbegin(), versiones.rend(), [&](const Version& x) { return x.id == v.id; });
  if (escrito) {
    // The next save's result is ignored because the value is already written. If it fails, the
    // file still says "preparada", a state restaurar accepts.
    propia->estado = "aplicada";
    (void)guardar_historial(almacen, agente, versiones);
    return Registrado{std::move(*escrito), *propia};
  }
  const std::string& e = escrito.error();
  propia->estado = "fallo";
  // Only the part before the first colon is recorded: "CODIGO: detalle" is stored as "CODIGO".
  // Without a colon the whole error is kept, and the caller gets it unshortened either way.
  propia->detalle = utf8::recortar(std::string_view(e).substr(0, e.find(':')));
  (void)guardar_historial(almacen, agente, versiones);
  return std::unexpected(e);
}

std::expected<Registrado, std::string> aplicar(Almacen& almacen, tl_db::DbOwner& db, std::string_view agente,
                                               const Pedido& pedido, std::string_view fecha,
                                               const ingeniero_aplicar::Clave& clave) {
  // Covers loading, writing and both saves, so another change cannot start from a history that is
  // about to be replaced.
  std::lock_guard candado(CANDADO);
  auto versiones = leer_historial(almacen, agente);
  if (!versiones) return std::unexpected(versiones.error());
  return aplicar_en(almacen, db, agente, *versiones, pedido, "", fecha, clave);
}

// Undoes a version by applying its old text as a new change, which gets its own history entry. For
// a version that went from A to B, A is written and B is expected; if the value is now C, the
// restore is refused with TL_ING_CAMBIO_AJENO.
std::expected<Registrado, std::string> restaurar(Almacen& almacen, tl_db::DbOwner& db, std::string_view agente,
                                                 std::string_view id, std::string_view fecha,
                                                 const ingeniero_aplicar::Clave& clave) {
  std::lock_guard candado(CANDADO);
  auto versiones = leer_historial(almacen, agente);
  if (!versiones) return std::unexpected(versiones.error());
  const auto it = std::find_if(versiones->begin(), versiones->end(), [&](const Version& v) { return v.id == id; });
  if (it == versiones->end()) return falla("TL_ING_VERSION_DESCONOCIDA");
  // A prepared version is allowed because its write may have gone through before the program
  // stopped. If it did not, the current value differs from the expected one and aplicar_en
  // refuses.
  if (it->estado != "aplicada" && it->estado != "preparada") return falla("TL_ING_VERSION_NO_RESTAURABLE");
  const Pedido pedido{it->campo, it->documento, it->antes, "", "restauracion", it->despues};
  // Copied because aplicar_en appends to the vector, which can move its elements and leave `it`
  // dangling.
  const std::string restaurada = it->id;
  auto r = aplicar_en(almacen, db, agente, *versiones, pedido, restaurada, fecha, clave);
  // After a failure the original version keeps its state, so the restore can be tried again.
  if (!r) return r;
  // Looked up again: the list grew and may have been pruned.
  for (Version& v : *versiones) {
    if (v.id == restaurada) {
      // From here on the version can no longer be restored and becomes eligible for pruning.
      v.estado = "restaurada";
      break;
    }
  }
  (void)guardar_historial(almacen, agente, *versiones);
  return r;
}

// ---- The interface's commands ----

std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_aplicar_cambio(
    db::EstadoDb& estado, std::string agente_id, std::string campo, std::string documento, std::string despues,
    std::optional<std::string> esperado, std::optional<std::string> porque, std::optional<std::string> origen) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  // Read once, so the history entry and the write carry the same time.
  auto fecha = salida::reloj_mas(**owner, "now", 0);
  if (!fecha) return std::unexpected(fecha.error());
  AlmacenReal almacen;
  // A missing reason or origin becomes empty text, but `esperado` stays optional: leaving it out
  // turns off the check for outside changes.
  const Pedido pedido{std::move(campo),    std::move(documento), std::move(despues),
                      porque.value_or(""), origen.value_or(""),  std::move(esperado)};
  auto r = aplicar(almacen, **owner, agente_id, pedido, *fecha, archivos::clave);
  if (!r) return std::unexpected(r.error());
  return a_json(*r);
}

std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_restaurar(db::EstadoDb& estado,
                                                                             std::string agente_id,
                                                                             std::string version_id) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  auto fecha = salida::reloj_mas(**owner, "now", 0);
  if (!fecha) return std::unexpected(fecha.error());
  AlmacenReal almacen;
  auto r = restaurar(almacen, **owner, agente_id, version_id, *fecha, archivos::clave);
  if (!r) return std::unexpected(r.error());
  return a_json(*r);
}

// Listed in file order, oldest first, because versions are appended.
std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_historial(std::string agente_id) {
  AlmacenReal almacen;
  auto versiones = leer_historial(almacen, agente_id);
  if (!versiones) return std::unexpected(versiones.error());
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const Version& v : *versiones) lista.push_back(a_json(v));
  return lista;
}

std::expected<std::string, std::string> dulvo_ingeniero_descargar_version(std::string agente_id, std::string version_id,
                                                                          std::string cual) {
  AlmacenReal almacen;
  return descargar_version(almacen, agente_id, version_id, cual);
}

// An agent with no saved chats gets JSON null, not an error.
std::expected<json, std::string> dulvo_ingeniero_charlas_leer(std::string agente_id) {
  AlmacenReal almacen;
  return leer_charlas(almacen, agente_id);
}

std::expected<void, std::string> dulvo_ingeniero_charlas_guardar(std::string agente_id, json datos) {
  AlmacenReal almacen;
  return guardar_charlas(almacen, agente_id, datos);
}

std::expected<json, std::string> dulvo_ingeniero_borrador_leer(std::string agente_id, std::string contexto) {
  AlmacenReal almacen;
  return leer_borrador(almacen, agente_id, contexto);
}

// Accepts only a JSON object, so a null obtained from the matching read cannot be saved back as it
// is.
std::expected<void, std::string> dulvo_ingeniero_borrador_guardar(std::string agente_id, std::string contexto,
                                                                  json datos) {
  AlmacenReal almacen;
  return guardar_borrador(almacen, agente_id, contexto, datos);
}

}  // namespace ingeniero_local
