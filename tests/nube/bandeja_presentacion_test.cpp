// The check of a posted cloud-inbox reply over a real store file, with the inbox stood in for by what a test writes
// and the linked store scripted: a summary counts as presented only once the inbox reports its message gone out, and
// an order's final text registers one purchase opportunity for the cloud contact, once.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "src/bandeja_nube/presentacion_nube.h"
#include "src/nube/tienda_crm.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/nube/mundo_tienda.h"

namespace bandeja_presentacion_prueba {

using json = nlohmann::json;
using mundo_tienda::Mundo;

// Drives presentar_comprobado from a posted message id to the rows it leaves behind. A test saves
// a summary under the cloud conversation's alias, writes the messages the inbox will answer with,
// and calls presentar(), which reads the inbox through LecturaEscrita and reports to the scripted
// store. What follows is checked in the returned error, the purchase row, the opportunities table
// and, for a failed CRM step, the log. The summary has to be saved with nube_, the turn of the
// same alias the posted context produces, or there would be no purchase to move. Refusals are
// compared with this code.
const std::string CODIGO_PRESENTACION(tienda_nube::CODIGO);

// Both answers are built from the public fields at the moment of the call, so a test can change
// registro or mensajes between two presentations.
class LecturaEscrita final : public tienda_nube::LecturaNube {
 public:
  std::expected<std::string, std::string> configuracion() override { return std::string("cfg-1"); }
  std::expected<json, std::string> leer(std::string_view institucion, std::string_view ruta) override {
    // Logged before the route is matched, so a route with no answer shows up too. The institution
    // comes first, as in "i1 /agents/agent-conversation/c1".
    rutas.push_back(std::string(institucion) + " " + std::string(ruta));
    if (ruta == tienda_nube::ruta_conversacion("c1")) return json{{"response", {{"conversation", registro}}}};
    if (ruta == tienda_nube::ruta_mensajes("c1")) return json{{"messages", mensajes}};
    return tienda_nube::codigo();
  }
  // This default passes the record check: i1 is the institution presentar() posts, and agent_id
  // equals what configuracion() returns. The spaces around Ana are there to be trimmed, and
  // automatic is false, as when a person has taken the conversation.
  json registro = {{"id", "c1"},         {"institution_id", "i1"}, {"agent_id", "cfg-1"},
                   {"automatic", false}, {"channel", "Instagram"}, {"name", " Ana "}};
  json mensajes = json::array();
  std::vector<std::string> rutas;
};

json enviado(const std::string& id, const std::string& texto, const std::string& estado) {
  return {{"_id", id},      {"role", "assistant"}, {"content", texto},
          {"type", "text"}, {"status", estado},    {"date_time", "2026-12-17T10:00:00Z"}};
}

class BandejaPresentacion : public Mundo {
 protected:
  BandejaPresentacion() {
    // The alias is worked out with message x and an empty channel while presentar() posts other
    // values. The rows are still found under it, so it must not depend on either of them.
    alias_ = tienda_nube::contexto({"a1", "i1", "c1", "x", ""})->alias();
    nube_ = turno_de(alias_);
    // One answer is queued; a second presentation in the same test gets the scripted store's
    // default, {"ok": true}.
    tienda_.responder("POST", "/dulvo/v1/store/checkout/presented", json{{"presented", true}});
  }
  std::expected<void, std::string> presentar(const std::string& mensaje_id) {
    return tienda_nube::presentar_comprobado(store_.db(), {"a1", "i1", "c1", mensaje_id, "instagram"}, lectura_,
                                             tienda_);
  }
  // The text an order's message must carry to count for the CRM, as the store flow computes it.
  std::string texto_del_pedido() {
    // The callback gets the expected text as its last argument, keeps it and returns an error, so
    // looking at the text does not use up the order's one registration. If the callback is not
    // reached the result stays empty, which the caller has to check.
    std::string esperado;
    (void)store_.db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return tienda::registrar_pedido_crm_con(tx, alias_, "u-1",
                                              [&](tl_db::Conexion&, std::string_view, std::string_view, const json&,
                                                  std::string_view e) -> std::expected<bool, std::string> {
                                                esperado = e;
                                                return std::unexpected("solo mirar");
                                              });
    });
    return esperado;
  }
  json oportunidades() {
    return leer("SELECT canal, nube_conversacion_id, motivo, contacto_json FROM dulvo_crm_oportunidades");
  }

  std::string alias_;
  tienda::Turno nube_;
  LecturaEscrita lectura_;
};

TEST_F(BandejaPresentacion, ASummaryIsPresentedOnlyOnceTheInboxReportsItsMessageGoneOut) {
  const std::string ref = tienda::referencia("nube:Resumen");
  ASSERT_TRUE(tienda::estado::guardar_resumen(store_.db(), nube_, ref, "Resumen: 2 mesas", json::object()));
  // The message exists and its text is the summary, so the status alone causes the refusal.
  for (const char* estado : {"queued", "failed"}) {
    lectura_.mensajes = json::array({enviado("p1", "Resumen: 2 mesas", estado)});
    EXPECT_EQ(prueba::falla(presentar("p1")), CODIGO_PRESENTACION) << estado;
  }
  // Not outbound, or not there at all.
  lectura_.mensajes =
      json::array({{{"_id", "p1"}, {"role", "user"}, {"content", "x"}, {"date_time", "2026-12-17T10:00:00Z"}}});
  EXPECT_EQ(prueba::falla(presentar("p1")), CODIGO_PRESENTACION);
  EXPECT_EQ(prueba::falla(presentar("p2")), CODIGO_PRESENTACION);
  // After four refusals the purchase still waits and the linked store has not been called: the
  // delivery check comes ahead of the report.
  EXPECT_EQ(fila_compra(ref)["estado"], "por_presentar");
  EXPECT_TRUE(tienda_.llamadas().empty());

  // A person has taken the conversation since: it is presented all the same.
  lectura_.mensajes = json::array({enviado("p1", "Resumen: 2 mesas", "delivered")});
  // Drops the routes logged by the refused attempts, so the comparison below covers the successful
  // call alone: the record first, then the first page of up to 100 messages.
  lectura_.rutas.clear();
  ASSERT_TRUE(presentar("p1"));
  EXPECT_EQ(fila_compra(ref)["estado"], "presentado");
  // The message is stored once under the alias, although p1 had already been posted three times
  // before it was accepted.
  EXPECT_EQ(leer("SELECT id FROM dulvo_tienda_mensajes WHERE conversacion_id=?", json::array({alias_})).size(), 1u);
  EXPECT_EQ(lectura_.rutas,
            (std::vector<std::string>{"i1 /agents/agent-conversation/c1", "i1 /agents/messages/c1?limit=100&page=0"}));
}

TEST_F(BandejaPresentacion, TheRecordMustStillBeThisBusinesssConversation) {
  // Each object is laid over the default record, and the flag says whether the post passes. The
  // right value in agent_configuration_id does not make up for a null agent_id. A different text
  // in id is refused (c2), while a number there (5) is not compared at all.
  const std::pair<json, bool> cambios[] = {
      {{{"agent_id", "cfg-2"}}, false},
      {{{"agent_id", nullptr}, {"agent_configuration_id", "cfg-1"}}, false},
      {{{"id", "c2"}}, false},
      {{{"institution_id", "i2"}}, false},
      {{{"id", 5}, {"institution_id", nullptr}}, true},  // not texts: not checked
  };
  // No purchase is saved in this test, so a pass also shows that a delivered message with no
  // summary waiting is not an error.
  lectura_.mensajes = json::array({enviado("p1", "hola", "read")});
  for (const auto& [cambio, pasa] : cambios) {
    // A fresh reader for each case keeps one change from carrying over into the next.
    LecturaEscrita otra;
    otra.registro.update(cambio);
    otra.mensajes = lectura_.mensajes;
    const auto r = tienda_nube::presentar_comprobado(store_.db(), {"a1", "i1", "c1", "p1", "instagram"}, otra, tienda_);
    EXPECT_EQ(r.has_value(), pasa) << cambio.dump() << prueba::falla(r);
    if (!pasa) {
      EXPECT_EQ(prueba::falla(r), CODIGO_PRESENTACION);
    }
  }
  // Missing keys are treated like values that are not texts: the comparison is skipped.
  lectura_.registro.erase("id");
  lectura_.registro.erase("institution_id");
  EXPECT_TRUE(presentar("p1"));
}

TEST_F(BandejaPresentacion, AnOrdersFinalTextRegistersOnePurchaseOpportunityForTheCloudContact) {
  sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
      "VALUES ('a1','crm',1,1,'h')");
  const std::string ref = tienda::referencia("nube:pedido");
  ASSERT_TRUE(tienda::estado::guardar_resumen(store_.db(), nube_, ref, "2 mesas de roble", json::object()));
  // Turns the purchase into an order directly, without a checkout. json('true') stores a JSON
  // boolean, where a bare 1 would be stored as a number.
  sql("UPDATE dulvo_tienda_compras SET estado='pedido', resultado=json_set(resultado,'$.order_created',json('true')) "
      "WHERE summary_ref=?",
      json::array({ref}));
  const std::string texto = texto_del_pedido();
  ASSERT_FALSE(texto.empty());

  // Another text, then the exact text: only the second registers.
  lectura_.mensajes = json::array({enviado("p1", texto + ".", "sent"), enviado("p2", texto, "sent")});
  // p2 is already in the list when p1 is posted, so the posted id decides which text is compared,
  // and one extra full stop is enough to miss.
  ASSERT_TRUE(presentar("p1"));
  EXPECT_TRUE(oportunidades().empty());
  ASSERT_TRUE(presentar("p2"));
  const json o = oportunidades();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0]["canal"], "instagram");
  EXPECT_EQ(o[0]["nube_conversacion_id"], "c1");
  EXPECT_EQ(o[0]["motivo"], "compra");
  // The record has no Instagram id, phone or mail, so its name " Ana " is trimmed and used as the
  // id.
  EXPECT_EQ(json::parse(o[0]["contacto_json"].get<std::string>())["instagram_user_id"], "Ana");
  // Posting p2 again succeeds and adds nothing. The flag read below is kept in the purchase's own
  // resultado and marks the order as registered.
  ASSERT_TRUE(presentar("p2"));
  EXPECT_EQ(oportunidades().size(), 1u);
  EXPECT_EQ(json::parse(fila_compra(ref)["resultado"].get<std::string>())["_crm_pedido_registrado"], true);
}

TEST_F(BandejaPresentacion, TheContactTakesTheNameForAMissingUserIdOnlyWithoutPhoneOrMail) {
  // The columns are record, channel, expected Instagram id and expected Facebook id. A real id
  // wins over the name and is trimmed, " ig1 " to "ig1". On facebook the name Ana goes to the
  // Facebook id, but with a mail in the record both ids stay empty.
  const std::tuple<json, std::string, std::string, std::string> casos[] = {
      {{{"name", " Ana "}}, "instagram", "Ana", ""},
      {{{"name", "Ana"}, {"contact_phone", "+506 8888"}}, "instagram", "", ""},
      {{{"name", "Ana"}, {"instagram_user_id", " ig1 "}}, "instagram", "ig1", ""},
      {{{"name", "Ana"}}, "facebook", "", "Ana"},
      {{{"name", "Ana"}, {"email", "a@b.co"}}, "facebook", "", ""},
      {{{"name", 5}}, "web", "", ""},
  };
  for (const auto& [registro, canal, instagram, facebook] : casos) {
    const auto c = tienda_nube::contacto_de(registro, canal);
    EXPECT_EQ(c.instagram_user_id, instagram) << registro.dump();
    EXPECT_EQ(c.facebook_user_id, facebook) << registro.dump();
    // Holds for the record with contact_phone too: the phone stops the name from being used but is
    // not copied into whatsapp.
    EXPECT_TRUE(c.whatsapp.empty());
  }
}

TEST_F(BandejaPresentacion, AFailedCrmStepLeavesThePresentationDoneAndWritesOneEvent) {
  prueba::HogarTemporal hogar;
  // The log has to be ready before the presentation for its event to land in the temporary home.
  ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
  sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
      "VALUES ('a1','crm',1,1,'h')");
  // An order whose stored result the CRM step cannot read: nested past any reader's limit.
  const std::string ref = tienda::referencia("nube:crm");
  ASSERT_TRUE(tienda::estado::guardar_resumen(store_.db(), nube_, ref, "1 silla", json::object()));
  // Two levels past the limit. The value is this many opening brackets and as many closing ones,
  // which is well-formed JSON and wrong in its depth alone.
  const std::size_t hondo = tienda::PROFUNDIDAD_MAXIMA + 2;
  sql("UPDATE dulvo_tienda_compras SET estado='pedido', resultado=json_set(resultado,'$.order_created',json('true'),"
      "'$.x',json(?)) WHERE summary_ref=?",
      json::array({std::string(hondo, '[') + std::string(hondo, ']'), ref}));
  lectura_.mensajes = json::array({enviado("p1", "1 silla", "read")});
  const auto r = presentar("p1");
  // The poster sees success: a failure of the CRM step is told through the log and not through
  // this result.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(oportunidades().empty());
  std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
  int lineas = 0;
  for (std::string l; std::getline(in, l);) {
    // Other events may share the log, so lines are picked by this event's name before they are
    // counted.
    if (l.find("tienda_pedido_crm_no_registrado") == std::string::npos) continue;
    ++lineas;
    EXPECT_NE(l.find("motivo="), std::string::npos) << l;
  }
  EXPECT_EQ(lineas, 1);
}

}  // namespace bandeja_presentacion_prueba
