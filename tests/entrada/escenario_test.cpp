// A day of WhatsApp traffic on the whole inbound road: 200 journal events of every record shape, ten of them bad,
// journaled by the real channel child in four batches, drained and landed by the program on the real store. Every
// customer message that should land lands exactly once, with its kind, its text and its contact; nothing else lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/entrada/hijo.h"

namespace {

using nlohmann::json;

constexpr int EVENTOS_ESCENARIO = 200;
constexpr int POR_LOTE = 50;

const std::string FOTO_ESCENARIO = "[Llegó una foto que no se pudo mostrar. Pedile al cliente que la mande de nuevo.]";
const std::string PROPIO_ESCENARIO = "Tienda Dulvo";
const std::string GRUPO_ESCENARIO = "120363041234567890@g.us";

// The shapes a journal event takes. The first group lands or is dropped as it should on today's road; the bad ones
// are what a journal also holds; the last group needs the landing to cope with order and hand-over faults.
enum class Forma {
  Texto,
  Enlace,
  Boton,
  Lista,
  ImagenConArchivo,
  ImagenSinArchivo,
  Voz,
  Audio,
  Sticker,
  Video,
  NotaDeVideo,
  Documento,
  DocumentoConLeyenda,
  Efimera,
  Tarjeta,
  Tarjetas,
  Ubicacion,
  EnVivo,
  Encuesta,
  Reaccion,
  Grupo,
  Estado,
  Difusion,
  Canal,
  Propio,
  Historial,
  Espera,
  Edicion,
  Revocado,
  Enorme,
  PorLid,
  TipoAjeno,
  // Bad ones.
  Ilegible,
  Surrogado,
  Desconocido,
  NoObjeto,
  MedioVacio,
  MedioEnorme,
  // Order and hand-over.
  EdicionEnElLote,
  ReaccionAntes,
  MedioTardio,
};

bool es_mala(Forma f) { return f >= Forma::Ilegible && f <= Forma::MedioEnorme; }

// A message that must be in the store once.
struct Esperado {
  std::string tipo;
  json contenido;  // text or null
  std::string jid;
  std::string direccion = "inbound";
};

// The journal of the day, batch by batch, and what the store must hold once every batch went down the road.
class Escenario {
 public:
  // The shapes in turn until 200 events; `malas` are put in at even intervals.
  Escenario(const std::vector<Forma>& ronda, const std::vector<Forma>& malas) {
    const int cada = EVENTOS_ESCENARIO / static_cast<int>(malas.size());
    std::size_t siguiente_mala = 0, turno = 0;
    lotes_.emplace_back();
    while (eventos_ < EVENTOS_ESCENARIO) {
      if (eventos_ >= static_cast<int>(lotes_.size()) * POR_LOTE) {
        cerrar_lote();
        continue;
      }
      const int en_lote = eventos_ - static_cast<int>(lotes_.size() - 1) * POR_LOTE;
      const int cabe = std::min(POR_LOTE - en_lote, EVENTOS_ESCENARIO - eventos_);
      Forma f;
      if (siguiente_mala < malas.size() && eventos_ >= static_cast<int>(siguiente_mala) * cada + cada / 2) {
        f = malas[siguiente_mala++];
      } else {
        f = ronda[turno++ % ronda.size()];
      }
      if (tamano(f) > cabe || (necesita_previo(f) && previos_.empty())) f = Forma::Texto;
      if (es_mala(f)) ++malas_;
      agregar(f);
    }
    cerrar_lote();
  }

  const std::vector<std::vector<std::string>>& lotes() const { return lotes_; }
  const std::map<std::string, Esperado>& mensajes() const { return mensajes_; }
  const std::map<std::string, std::string>& reacciones() const { return reacciones_; }
  const std::map<std::string, json>& nombres() const { return nombres_; }
  int eventos() const { return eventos_; }
  int malas() const { return malas_; }
  int ilegibles() const { return ilegibles_; }

 private:
  static int tamano(Forma f) {
    switch (f) {
      case Forma::ImagenConArchivo:
      case Forma::Voz:
      case Forma::Audio:
      case Forma::Sticker:
      case Forma::Video:
      case Forma::NotaDeVideo:
      case Forma::Documento:
      case Forma::DocumentoConLeyenda:
      case Forma::Efimera:
      case Forma::Espera:
      case Forma::MedioVacio:
      case Forma::MedioEnorme:
      case Forma::EdicionEnElLote:
      case Forma::ReaccionAntes:
      case Forma::MedioTardio:  // its file goes into the next batch
        return 2;
      default:
        return 1;
    }
  }
  static bool necesita_previo(Forma f) { return f == Forma::Reaccion || f == Forma::Edicion || f == Forma::Revocado; }

  std::string nuevo_id() { return "3EB0E" + std::to_string(1000 + ++n_); }
  // Twelve customers take turns, so that conversations grow.
  std::string cliente() { return "5068800" + std::to_string(1000 + n_ % 12) + "@s.whatsapp.net"; }
  static json clave(const std::string& jid, const std::string& id, bool propio = false) {
    return {{"remoteJid", jid}, {"fromMe", propio}, {"id", id}};
  }
  static json record(const json& key, const json& message, const std::string& nombre = "") {
    json r = {{"key", key}, {"message", message}, {"messageTimestamp", 1718000000}};
    if (!nombre.empty()) r["pushName"] = nombre;
    return r;
  }
  static std::string nombre_de(const std::string& jid) { return "Cliente " + jid.substr(7, 4); }

  void evento(const json& entrada) { texto_crudo(entrada.dump()); }
  void texto_crudo(std::string texto) {
    lotes_.back().push_back(std::move(texto));
    ++eventos_;
  }
  // The customer's message, as WhatsApp records it, with the customer's push name.
  void del_cliente(const std::string& jid, const std::string& id, const json& message) {
    evento({{"record", record(clave(jid, id), message, nombre_de(jid))}});
    nombre_ofrecido_ = nombre_de(jid);
  }
  // The message must land; a push name that the customer's own record carried must end up naming the contact.
  void espera(const std::string& id, Esperado e) {
    if (!nombre_ofrecido_.is_null() || !nombres_.contains(e.jid)) nombres_[e.jid] = nombre_ofrecido_;
    mensajes_[id] = std::move(e);
  }
  // The file of a media message, parked by the child.
  json medio(const std::string& id, const std::string& mime, const std::string& base64 = "AAECAwQFBgc=") {
    return {{"tipo", "medio"}, {"id", id}, {"archivo", id + ".bin"}, {"mime", mime}, {"base64", base64}};
  }
  void con_archivo(const std::string& id, const std::string& jid, const std::string& tipo, const json& contenido,
                   const char* miembro, json media, const std::string& mime) {
    media["mimetype"] = mime;
    media["fileLength"] = 8;
    del_cliente(jid, id, {{miembro, media}});
    evento(medio(id, mime));
    espera(id, {tipo, contenido, jid});
  }

  void agregar(Forma f) {
    const std::string id = nuevo_id(), jid = cliente(), n = std::to_string(n_);
    nombre_ofrecido_ = nullptr;
    switch (f) {
      case Forma::Texto:
        del_cliente(jid, id, {{"conversation", "Mensaje " + n}});
        espera(id, {"text", "Mensaje " + n, jid});
        en_este_lote_.push_back({id, jid});
        break;
      case Forma::Enlace: {
        const std::string t = "Mirá https://ejemplo.cr/p/" + n;
        del_cliente(jid, id,
                    {{"extendedTextMessage",
                      {{"text", t}, {"matchedText", "https://ejemplo.cr/p/" + n}, {"title", "Producto " + n}}}});
        espera(id, {"text", t, jid});
        break;
      }
      case Forma::Boton:
        del_cliente(
            jid, id,
            {{"buttonsResponseMessage", {{"selectedDisplayText", "Sí, confirmo"}, {"selectedButtonId", "b1"}}}});
        espera(id, {"text", "Sí, confirmo", jid});
        break;
      case Forma::Lista:
        del_cliente(jid, id, {{"listResponseMessage", {{"description", "Envío express " + n}}}});
        espera(id, {"text", "Envío express " + n, jid});
        break;
      case Forma::ImagenConArchivo:
        con_archivo(id, jid, "image", "Foto " + n, "imageMessage", {{"caption", "Foto " + n}}, "image/jpeg");
        break;
      case Forma::ImagenSinArchivo:
        del_cliente(jid, id,
                    {{"imageMessage", {{"caption", "Foto " + n}, {"mimetype", "image/jpeg"}, {"fileLength", 900}}}});
        espera(id, {"text", FOTO_ESCENARIO + " Foto " + n, jid});
        break;
      case Forma::Voz:
        con_archivo(id, jid, "voice", nullptr, "audioMessage", {{"ptt", true}, {"seconds", 7}}, "audio/ogg");
        break;
      case Forma::Audio:
        con_archivo(id, jid, "audio", nullptr, "audioMessage", {{"ptt", false}, {"seconds", 30}}, "audio/mp4");
        break;
      case Forma::Sticker:
        con_archivo(id, jid, "sticker", nullptr, "stickerMessage", json::object(), "image/webp");
        break;
      case Forma::Video:
        con_archivo(id, jid, "video", "Video " + n, "videoMessage", {{"caption", "Video " + n}}, "video/mp4");
        break;
      case Forma::NotaDeVideo:
        con_archivo(id, jid, "video", nullptr, "ptvMessage", {{"seconds", 9}}, "video/mp4");
        break;
      case Forma::Documento:
        con_archivo(id, jid, "document", "factura-" + n + ".pdf", "documentMessage",
                    {{"fileName", "factura-" + n + ".pdf"}}, "application/pdf");
        break;
      case Forma::DocumentoConLeyenda:
        del_cliente(
            jid, id,
            {{"documentWithCaptionMessage",
              {{"message",
                {{"documentMessage",
                  {{"caption", "Cotización " + n}, {"fileName", "c.pdf"}, {"mimetype", "application/pdf"}}}}}}}});
        evento(medio(id, "application/pdf"));
        espera(id, {"document", "Cotización " + n, jid});
        break;
      case Forma::Efimera:
        del_cliente(
            jid, id,
            {{"ephemeralMessage",
              {{"message",
                {{"viewOnceMessageV2",
                  {{"message", {{"imageMessage", {{"caption", "Una vez " + n}, {"mimetype", "image/jpeg"}}}}}}}}}}}});
        evento(medio(id, "image/jpeg"));
        espera(id, {"image", "Una vez " + n, jid});
        break;
      case Forma::Tarjeta: {
        const std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contacto " + n + "\r\nitem1.TEL;waid=5067000" +
                                  std::to_string(1000 + n_) + ":+506 7000 " + std::to_string(1000 + n_) +
                                  "\r\nitem1.X-ABLabel:Celular\r\nEND:VCARD";
        del_cliente(jid, id, {{"contactMessage", {{"displayName", "Contacto " + n}, {"vcard", vcard}}}});
        espera(id, {"contact",
                    "[El usuario compartió un contacto] Nombre: Contacto " + n + " · Teléfono: +506 7000 " +
                        std::to_string(1000 + n_),
                    jid});
        break;
      }
      case Forma::Tarjetas:
        del_cliente(jid, id,
                    {{"contactsArrayMessage",
                      {{"contacts", json::array({{{"displayName", "Eva"}, {"vcard", "TEL;type=CELL:+506 7111 2222"}},
                                                 {{"displayName", "Luis"}, {"vcard", "TEL;waid=50673334444"}}})}}}});
        espera(id, {"contact_list",
                    "[El usuario compartió contactos] Nombre: Eva · Teléfono: +506 7111 2222 | Nombre: Luis · "
                    "Teléfono: +50673334444",
                    jid});
        break;
      case Forma::Ubicacion:
        del_cliente(jid, id, {{"locationMessage", {{"degreesLatitude", 9.93}, {"degreesLongitude", -84.08}}}});
        espera(id, {"location", nullptr, jid});
        break;
      case Forma::EnVivo:
        del_cliente(jid, id, {{"liveLocationMessage", {{"degreesLatitude", 9.93}, {"degreesLongitude", -84.08}}}});
        espera(id, {"live_location", nullptr, jid});
        break;
      case Forma::Encuesta:
        del_cliente(jid, id,
                    {{"pollCreationMessageV3",
                      {{"name", "¿Qué día?"},
                       {"options", json::array({{{"optionName", "Lunes"}}, {{"optionName", "Martes"}}})}}}});
        espera(id, {"poll", nullptr, jid});
        break;
      case Forma::Reaccion: {
        const auto& [objetivo, su_jid] = previos_[n_ % previos_.size()];
        del_cliente(su_jid, id, {{"reactionMessage", {{"key", clave(su_jid, objetivo)}, {"text", "👍"}}}});
        reacciones_[objetivo] = "👍";
        break;
      }
      case Forma::Grupo: {
        json key = clave(GRUPO_ESCENARIO, id);
        key["participant"] = jid;
        evento({{"record", record(key, {{"conversation", "Grupo " + n}}, "Miembro " + n)}});
        espera(id, {"text", "Grupo " + n, GRUPO_ESCENARIO});  // a member's name never names the group
        break;
      }
      case Forma::Estado: {
        json key = clave("status@broadcast", id);
        key["participant"] = jid;
        evento({{"record", record(key, {{"conversation", "Mi estado " + n}}, nombre_de(jid))}});
        break;
      }
      case Forma::Difusion:
        evento({{"record", record(clave("4412345678@broadcast", id), {{"conversation", "Oferta " + n}})}});
        break;
      case Forma::Canal:
        evento({{"record", record(clave("120363999888777@newsletter", id), {{"conversation", "Boletín " + n}})}});
        break;
      case Forma::Propio:
        evento({{"record", record(clave(jid, id, true), {{"conversation", "Con gusto " + n}}, PROPIO_ESCENARIO)}});
        espera(id, {"text", "Con gusto " + n, jid, "outbound"});
        break;
      case Forma::Historial:
        evento(
            {{"tipo", "append"}, {"record", record(clave(jid, id), {{"conversation", "Viejo " + n}}, nombre_de(jid))}});
        break;
      case Forma::Espera:
        // The phone could not decrypt it yet: a stub first, the message under the same id on the retry.
        evento({{"record",
                 {{"key", clave(jid, id)},
                  {"messageStubType", 2},
                  {"messageStubParameters", json::array({"No matching sessions found for message"})}}}});
        del_cliente(jid, id, {{"conversation", "Descifrado " + n}});
        espera(id, {"text", "Descifrado " + n, jid});
        break;
      case Forma::Edicion: {
        const auto [objetivo, su_jid] = previos_.front();
        previos_.erase(previos_.begin());
        evento(edicion(objetivo, su_jid, "Editado " + n));
        mensajes_[objetivo].contenido = "Editado " + n;
        break;
      }
      case Forma::Revocado: {
        const auto [objetivo, su_jid] = previos_.front();
        previos_.erase(previos_.begin());
        del_cliente(su_jid, id, {{"protocolMessage", {{"type", 0}, {"key", clave(su_jid, objetivo)}}}});
        break;
      }
      case Forma::Enorme:
        // Declared above the image ceiling: never waits for a file that will not come.
        del_cliente(
            jid, id,
            {{"imageMessage", {{"caption", "Grande " + n}, {"mimetype", "image/jpeg"}, {"fileLength", 6'000'000}}}});
        espera(id, {"text", FOTO_ESCENARIO + " Grande " + n, jid});
        break;
      case Forma::PorLid: {
        // A person the business first hears from under their LID, with their phone beside it: one LID per person.
        const std::string lid = "88776655" + n + "@lid";
        json key = clave(lid, id);
        key["senderPn"] = "50699" + n + "@s.whatsapp.net";
        evento({{"record", record(key, {{"conversation", "Por LID " + n}}, "Cliente por LID")}});
        nombre_ofrecido_ = "Cliente por LID";
        espera(id, {"text", "Por LID " + n, lid});
        break;
      }
      case Forma::TipoAjeno:
        // A kind the child may name one day: still a received message.
        evento({{"tipo", "notify_v2"},
                {"record", record(clave(jid, id), {{"conversation", "Otro tipo " + n}}, nombre_de(jid))}});
        nombre_ofrecido_ = nombre_de(jid);
        espera(id, {"text", "Otro tipo " + n, jid});
        break;
      case Forma::Ilegible:
        evento({{"corrupto", true}});
        ++ilegibles_;
        break;
      case Forma::Surrogado:
        // JSON.stringify writes half a surrogate pair as an escape; the program reads it as U+FFFD.
        texto_crudo(R"({"record": {"key": {"remoteJid": ")" + jid + R"(", "fromMe": false, "id": ")" + id +
                    R"("}, "message": {"conversation": "Medio emoji \ud83d )" + n + R"("}}})");
        espera(id, {"text", "Medio emoji \uFFFD " + n, jid});
        break;
      case Forma::Desconocido:
        del_cliente(jid, id, {{"mensajeDelFuturoMessage", {{"algo", n}}}});
        break;
      case Forma::NoObjeto:
        evento({{"record", "registro " + n}});
        break;
      case Forma::MedioVacio:
        // A file of no bytes: unusable, so the message ends as its placeholder.
        del_cliente(jid, id,
                    {{"imageMessage", {{"caption", "Vacía " + n}, {"mimetype", "image/jpeg"}, {"fileLength", 10}}}});
        evento(medio(id, "image/jpeg", ""));
        espera(id, {"text", FOTO_ESCENARIO + " Vacía " + n, jid});
        break;
      case Forma::MedioEnorme:
        // The phone hands over a file above the image ceiling; the message declared it, so it does not wait.
        del_cliente(
            jid, id,
            {{"imageMessage", {{"caption", "Pesada " + n}, {"mimetype", "image/jpeg"}, {"fileLength", 5'242'881}}}});
        evento(medio(id, "image/jpeg", std::string(6'990'508, 'A')));  // 5,242,881 bytes
        espera(id, {"text", FOTO_ESCENARIO + " Pesada " + n, jid});
        break;
      case Forma::EdicionEnElLote:
        del_cliente(jid, id, {{"conversation", "Antes " + n}});
        evento(edicion(id, jid, "Después " + n));
        espera(id, {"text", "Después " + n, jid});
        break;
      case Forma::ReaccionAntes: {
        const std::string reaccion = id + "R";
        del_cliente(jid, reaccion, {{"reactionMessage", {{"key", clave(jid, id)}, {"text", "❤️"}}}});
        del_cliente(jid, id, {{"conversation", "Reaccionado " + n}});
        espera(id, {"text", "Reaccionado " + n, jid});
        reacciones_[id] = "❤️";
        break;
      }
      case Forma::MedioTardio:
        // The file comes in the next batch, after the message landed with its placeholder; once it is there the
        // message shows it.
        del_cliente(jid, id,
                    {{"imageMessage", {{"caption", "Tarde " + n}, {"mimetype", "image/jpeg"}, {"fileLength", 8}}}});
        diferidos_.push_back(medio(id, "image/jpeg").dump());
        ++eventos_;
        espera(id, {"image", "Tarde " + n, jid});
        break;
    }
  }

  static json edicion(const std::string& objetivo, const std::string& jid, const std::string& texto) {
    return {{"tipo", "update"},
            {"record",
             {{"key", clave(jid, objetivo)},
              {"update", {{"message", {{"editedMessage", {{"message", {{"conversation", texto}}}}}}}}}}}};
  }

  void cerrar_lote() {
    // Texts of earlier batches are what later reactions, edits and revokes refer to.
    previos_.insert(previos_.end(), en_este_lote_.begin(), en_este_lote_.end());
    en_este_lote_.clear();
    if (!diferidos_.empty()) {
      lotes_.emplace_back(std::move(diferidos_));
      diferidos_.clear();
    } else {
      lotes_.emplace_back();
    }
  }

  std::vector<std::vector<std::string>> lotes_;
  std::vector<std::string> diferidos_;
  std::vector<std::pair<std::string, std::string>> previos_, en_este_lote_;
  std::map<std::string, Esperado> mensajes_;
  std::map<std::string, std::string> reacciones_;
  std::map<std::string, json> nombres_;
  json nombre_ofrecido_;
  int eventos_ = 0, malas_ = 0, ilegibles_ = 0, n_ = 0;
};

const std::vector<Forma> RONDA = {
    Forma::Texto,    Forma::Enlace,      Forma::ImagenConArchivo,
    Forma::Voz,      Forma::Grupo,       Forma::Tarjeta,
    Forma::Propio,   Forma::Ubicacion,   Forma::Estado,
    Forma::Boton,    Forma::Video,       Forma::Reaccion,
    Forma::Texto,    Forma::Encuesta,    Forma::Documento,
    Forma::Espera,   Forma::Lista,       Forma::Sticker,
    Forma::Edicion,  Forma::Historial,   Forma::Tarjetas,
    Forma::Texto,    Forma::NotaDeVideo, Forma::ImagenSinArchivo,
    Forma::Difusion, Forma::EnVivo,      Forma::Audio,
    Forma::Revocado, Forma::Texto,       Forma::DocumentoConLeyenda,
    Forma::Efimera,  Forma::Canal,       Forma::Enorme,
    Forma::PorLid,   Forma::TipoAjeno,
};
const std::vector<Forma> MALAS = {Forma::Ilegible,  Forma::Surrogado, Forma::Desconocido, Forma::NoObjeto,
                                  Forma::Surrogado, Forma::Ilegible,  Forma::Desconocido, Forma::Surrogado,
                                  Forma::NoObjeto,  Forma::Ilegible};

class Escenarios : public hijo::Camino {
 protected:
  // Every batch down the road: journaled, drained, landed.
  void recorrer_el_dia(const Escenario& e) {
    ASSERT_EQ(e.eventos(), EVENTOS_ESCENARIO);
    ASSERT_EQ(e.malas(), 10);
    std::uint64_t drenados = 0;
    for (const auto& lote : e.lotes()) {
      if (lote.empty()) continue;
      ASSERT_TRUE(hijo.inyectar_textos(lote));
      auto d = drenar();
      ASSERT_TRUE(d) << d.error();
      drenados += d->eventos;
      aterrizar();
    }
    EXPECT_EQ(drenados, static_cast<std::uint64_t>(EVENTOS_ESCENARIO));
  }

  // The store holds exactly the messages expected, once each, with their kind, text and contact.
  void comprobar_mensajes(const Escenario& e) {
    const auto filas =
        mundo::leer(db,
                    "SELECT m.provider_message_id AS id, m.message_type, m.content, m.direction, "
                    "c.jid FROM dulvo_mensajes m JOIN dulvo_conversaciones v ON v.id = m.conversacion_id "
                    "JOIN dulvo_contactos c ON c.id = v.contacto_id WHERE m.agente_id = 'A'");
    EXPECT_EQ(filas.size(), e.mensajes().size());
    std::map<std::string, int> vistos;
    for (const json& f : filas) {
      const std::string id = f["id"].get<std::string>();
      ++vistos[id];
      const auto esperado = e.mensajes().find(id);
      if (esperado == e.mensajes().end()) {
        ADD_FAILURE() << "landed but should not have: " << f;
        continue;
      }
      const Esperado& x = esperado->second;
      EXPECT_EQ(f["message_type"], x.tipo) << id;
      EXPECT_EQ(f["content"], x.contenido) << id;
      EXPECT_EQ(f["jid"], x.jid) << id;
      EXPECT_EQ(f["direction"], x.direccion) << id;
    }
    for (const auto& [id, x] : e.mensajes()) EXPECT_EQ(vistos[id], 1) << id << " (" << x.tipo << ")";

    json reacciones = json::object();
    for (const json& f : mundo::leer(db,
                                     "SELECT m.provider_message_id AS id, r.emoji FROM dulvo_reacciones r "
                                     "JOIN dulvo_mensajes m ON m.id = r.mensaje_id WHERE r.autor = 'contacto'")) {
      reacciones[f["id"].get<std::string>()] = f["emoji"];
    }
    EXPECT_EQ(reacciones, json(e.reacciones()));
    // Every row was landed or dropped for good: none waits, none failed.
    EXPECT_EQ(mundo::leer(db,
                          "SELECT estado, count(*) AS n FROM dulvo_inbox WHERE estado NOT IN ('done', 'discarded') "
                          "GROUP BY estado"),
              json::array());
  }
};

TEST_F(Escenarios, ADayOfEveryShapeLandsEachCustomerMessageOnceAndSetsTheBadEventsAside) {
  const Escenario e(RONDA, MALAS);
  recorrer_el_dia(e);
  if (HasFatalFailure()) return;
  comprobar_mensajes(e);
  // The events the child could not open are in the event log, one line each.
  const std::string log = prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
  int apartados = 0;
  for (std::size_t p = log.find("evento=\"diario_evento_ilegible\""); p != std::string::npos;
       p = log.find("evento=\"diario_evento_ilegible\"", p + 1)) {
    ++apartados;
  }
  EXPECT_EQ(apartados, e.ilegibles());
}

// The same day with what the landing must also survive: an edit and a reaction in the batch of the message they
// refer to (the reaction first), a file that comes one batch late, a file of no bytes and one above the ceiling; and
// contacts named only by their own messages.
TEST_F(Escenarios, ADayWithLateFilesEditsAndReactionsInTheirMessagesBatchAndFilesRefused) {
  std::vector<Forma> ronda = RONDA;
  ronda.insert(ronda.begin() + 3, Forma::EdicionEnElLote);
  ronda.insert(ronda.begin() + 10, Forma::ReaccionAntes);
  ronda.insert(ronda.begin() + 20, Forma::MedioTardio);
  std::vector<Forma> malas = MALAS;
  malas[3] = Forma::MedioVacio;
  malas[8] = Forma::MedioEnorme;
  const Escenario e(ronda, malas);
  recorrer_el_dia(e);
  if (HasFatalFailure()) return;
  comprobar_mensajes(e);
  for (const auto& [jid, nombre] : e.nombres()) EXPECT_EQ(contacto(jid)["name"], nombre) << jid;
}

}  // namespace
