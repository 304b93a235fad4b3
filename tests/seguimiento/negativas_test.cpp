// Recording a contact's follow-up permission and applying do-not-contact denials on the real schema: the yes that
// needs the customer's own words, the no that stops everything pending, the spreading over contacts that share an
// identifier, the CRM's denial message and the cloud conversations' permissions.
#include <gtest/gtest.h>

#include "src/seguimiento/negativas.h"
#include "src/seguimiento/permisos.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;

// Checks how a yes or a no about follow-ups is recorded and how far a no reaches, from a local
// conversation, a CRM message or a cloud conversation. Each test seeds contacts and pending work,
// makes the decision in a transaction, and then reads the contact, the stored denial keys, the
// queued events and the outbox. The rule under test throughout is that a no wins: it stops what is
// pending, spreads to contacts with a shared identifier and is not undone by a later yes. A result
// of false means that nothing new was decided, while refused input comes back as an error.
constexpr std::string_view NUMERO_PROPIO = "5491155550000";

class PermisosYNegativas : public prueba_seguimiento::MundoSeguimiento {
 protected:
  // Writes both skills of agent "A" at once, and the upsert lets a test switch them again halfway.
  void habilidades(bool seguimiento, bool crm) {
    for (const auto& [clave, on] : {std::pair{"seguimiento", seguimiento}, std::pair{"crm", crm}}) {
      ejecutar(
          "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('A', ?, ?, "
          "1, ?) ON CONFLICT (agente_id, clave) DO UPDATE SET enabled = excluded.enabled",
          json::array({clave, on ? 1 : 0, prueba_seguimiento::AHORA}));
    }
  }
  // A contact "ct_<id>" with a conversation "<id>" of agent A, and the identifiers given.
  void contacto(const std::string& id, const json& phone, const json& whatsapp, const json& email,
                const std::string& jid = {}) {
    // This makes the contact "ct_<id>" together with the conversation, so the identifiers can only
    // be set afterwards. A null really clears a column, whereas an empty `jid` leaves the one
    // already there.
    mundo::conversacion(db(), id, "A");
    ejecutar("UPDATE dulvo_contactos SET phone = ?, whatsapp = ?, email = ? WHERE id = ?",
             json::array({phone, whatsapp, email, "ct_" + id}));
    if (!jid.empty()) ejecutar("UPDATE dulvo_contactos SET jid = ? WHERE id = ?", json::array({jid, "ct_" + id}));
  }
  // True means that the call recorded something. The event's key contains `ahora`, so tests that
  // decide more than once pass a later time to tell the events apart.
  std::expected<bool, std::string> anotar(bool permiso, const std::string& agente = "A", const std::string& conv = "c1",
                                          const std::string& ahora = std::string(prueba_seguimiento::AHORA)) {
    return en_tx([&](tl_db::Conexion& tx) {
      return crm_seguimiento::anotar_permiso_en(tx, agente, conv, permiso, "whatsapp", ahora);
    });
  }
  json contacto_fila(const std::string& id) {
    return fila("SELECT follow_up, follow_up_emisor FROM dulvo_contactos WHERE id = ?", json::array({id}));
  }
  std::vector<std::string> claves() {
    std::vector<std::string> v;
    for (const json& f : leer("SELECT clave FROM dulvo_crm_negativas ORDER BY clave")) v.push_back(f["clave"]);
    return v;
  }
  // Sorted by key, and the keys of one conversation begin alike and then carry the time, so back()
  // is the latest event as long as the times rise.
  std::vector<std::string> eventos() {
    std::vector<std::string> v;
    for (const json& f :
         leer("SELECT evento FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_permiso' ORDER BY evento"))
      v.push_back(f["evento"]);
    return v;
  }
};

TEST_F(PermisosYNegativas, AYesIsRecordedOnlyWhenTheCustomersLastMessageReadsAsOne) {
  // A question is no consent. The yes is turned down with false and one notice in the log, not
  // with an error, and neither the contact nor the events change.
  entrante("e1", "c1", 1, std::string(mundo::HORA), "¿cuánto cuesta?");
  auto r = anotar(true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up"], nullptr);
  EXPECT_TRUE(eventos().empty());
  EXPECT_EQ(veces("seguimiento_permiso_no_comprobado"), 1u);

  // The consent is looked for in the newest inbound message, so this one replaces the question
  // above as evidence.
  entrante("e2", "c1", 2, std::string(mundo::HORA), "Sí, claro");
  r = anotar(true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(contacto_fila("ct_c1"), (json{{"follow_up", 1}, {"follow_up_emisor", NUMERO_PROPIO}}));
  const json salida = fila("SELECT evento, cuerpo FROM dulvo_crm_salidas");
  // The key joins conversation, time and answer, which ties the event to one particular decision.
  EXPECT_EQ(salida["evento"], "permiso:c1:" + std::string(prueba_seguimiento::AHORA) + ":si");
  const json cuerpo = json::parse(salida["cuerpo"].get<std::string>());
  EXPECT_EQ(cuerpo["emisor"], NUMERO_PROPIO);
  EXPECT_EQ(cuerpo["permiso"], "si");
  EXPECT_EQ(cuerpo["canal"], "whatsapp");
  EXPECT_EQ(cuerpo["contacto"]["id"], "ct_c1");
  EXPECT_EQ(cuerpo["contacto"]["telefono"], "c1") << "the jid's user part stands in for a missing phone";

  // A second yes adds nothing; a yes without the number recorded completes it under its own key.
  EXPECT_EQ(anotar(true, "A", "c1", "2026-06-01T12:00:01.000Z"), false);
  // Stands for a yes that was stored without the number it was given to. Asking again fills in the
  // number and queues an event whose key ends in ":emisor".
  ejecutar("UPDATE dulvo_contactos SET follow_up_emisor = '' WHERE id = 'ct_c1'");
  EXPECT_EQ(anotar(true, "A", "c1", "2026-06-01T12:00:02.000Z"), true);
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up_emisor"], NUMERO_PROPIO);
  EXPECT_EQ(eventos().back(), "permiso:c1:2026-06-01T12:00:02.000Z:si:emisor");
}

TEST_F(PermisosYNegativas, ANoStopsEveryPendingFollowUpOfTheContactAndIsNeverTurnedBack) {
  // The same contact in a second conversation (another agent's, in the bin) with a listo step and a local follow-up.
  mundo::agente(db(), "B", true);
  ejecutar(
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) VALUES ('c2', 'ct_c1', "
      "'B', ?, ?)",
      json::array({mundo::HORA, mundo::HORA}));
  // The earlier yes was given to a number other than the channel's present one, which lets the
  // test tell which of the two the denial reports.
  ejecutar("UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = '+54 9 11 4444-0000' WHERE id = 'ct_c1'");
  // One step for each stage: received, queued with an outbox row, a draft ready in the other
  // conversation, and sent. The first three can still be stopped and the last can't.
  paso({.plan = "p1", .estado = "recibido"});
  paso({.plan = "p2", .estado = "encolado", .mensaje_id = "m2"});
  saliente("m2", "c1", 2);
  en_cola("m2", "pending");
  paso({.plan = "p3", .tipo = "borrador", .estado = "listo", .conversacion_id = "c2"});
  paso({.plan = "p4", .estado = "enviado"});
  // A local follow-up of agent "B" without a CRM step. It can be reached only through the
  // contact's second conversation and the row in dulvo_seguimientos.
  saliente("m9", "c2", 9, "B");
  en_cola("m9", "pending", "c2", "", "B");
  ejecutar(
      "INSERT INTO dulvo_seguimientos (id, conversacion_id, agente_id, ordinal, mensaje_id, scheduled_for, "
      "created_at, updated_at) VALUES ('fu1', 'c2', 'B', 1, 'm9', ?, ?, ?)",
      json::array({mundo::HORA, mundo::HORA, mundo::HORA}));

  // The no is given in "c1" alone, so whatever changes in "c2" got there through the shared
  // contact.
  auto r = anotar(false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up"], 0);
  const json cuerpo = json::parse(
      fila("SELECT cuerpo FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_permiso'")["cuerpo"].get<std::string>());
  EXPECT_EQ(cuerpo["emisor"], "5491144440000") << "the number of the earlier yes";
  // The sent step keeps its state and its empty reason: a denial stops what is pending and doesn't
  // rewrite what has happened.
  EXPECT_EQ(leer("SELECT plan_id, estado, motivo FROM dulvo_crm_seguimientos ORDER BY plan_id"),
            json::parse(R"([{"plan_id":"p1","estado":"omitido","motivo":"pidio_no_escribir"},
                            {"plan_id":"p2","estado":"omitido","motivo":"pidio_no_escribir"},
                            {"plan_id":"p3","estado":"omitido","motivo":"pidio_no_escribir"},
                            {"plan_id":"p4","estado":"enviado","motivo":""}])"));
  const std::string fallo = "seguimiento: no salió porque ya no estaba autorizado (pidio_no_escribir)";
  // Both messages leave the outbox with the same reason, although one belongs to a CRM step and
  // the other to a local follow-up.
  EXPECT_EQ(leer("SELECT mensaje_id, estado, last_error FROM dulvo_outbox ORDER BY mensaje_id"),
            (json{{{"mensaje_id", "m2"}, {"estado", "failed"}, {"last_error", fallo}},
                  {{"mensaje_id", "m9"}, {"estado", "failed"}, {"last_error", fallo}}}));

  // Already no: neither a no nor a confirmed yes writes anything.
  entrante("e1", "c1", 3, std::string(mundo::HORA), "sí, dale");
  // Compares whole rows, so a changed event would be noticed as well as an added one.
  const auto antes = leer("SELECT * FROM dulvo_crm_salidas ORDER BY id");
  EXPECT_EQ(anotar(false, "A", "c1", "2026-06-01T12:00:05.000Z"), false);
  EXPECT_EQ(anotar(true, "A", "c1", "2026-06-01T12:00:06.000Z"), false);
  EXPECT_EQ(leer("SELECT * FROM dulvo_crm_salidas ORDER BY id"), antes);
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up"], 0);
}

TEST_F(PermisosYNegativas, AConversationOfAnotherAgentFailsAndWritesNothing) {
  // "c1" belongs to "A". The owner is checked even for a no, and the failure must come before
  // anything is written.
  auto r = anotar(false, "B");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "la conversación c1 no es del agente B");
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up"], nullptr);
  EXPECT_TRUE(eventos().empty());
}

TEST_F(PermisosYNegativas, AYesForAContactWhosePhoneMatchesAStoredDenialIsRefused) {
  // The contact's digits are 15551234567 and the stored key has 5551234567, the same number
  // without its leading 1. They must count as one person, so a plain comparison of the two texts
  // would not be enough.
  ejecutar("UPDATE dulvo_contactos SET phone = '+1 555 123 4567' WHERE id = 'ct_c1'");
  ejecutar("INSERT INTO dulvo_crm_negativas (clave, canal, created_at) VALUES ('tel:5551234567', 'crm', ?)",
           json::array({prueba_seguimiento::AHORA}));
  // A clear yes, so that the stored denial is the only thing left that can refuse it.
  entrante("e1", "c1", 1, std::string(mundo::HORA), "sí");
  EXPECT_EQ(anotar(true), false);
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up"], nullptr);
  EXPECT_TRUE(eventos().empty());
}

// The denial names only X. X leads to A, A's e-mail E leads to B, and B brings in Y. With B made
// first, a single pass over the contacts would go by B before E is known, so the search has to go
// on until nothing new turns up.
TEST_F(PermisosYNegativas, ADenialSpreadsThroughASharedEmailInEitherRowOrder) {
  // A has the phone X and the e-mail E; B has E and the WhatsApp number Y. Contacts are read in the order they were
  // made, so the second round makes B first. Each round has identifiers of its own.
  struct Ronda {
    std::string a, b, x, e, y;
    bool a_primero;
  };
  for (const auto& r : {Ronda{"k1", "k2", "5491122223333", "a@x.com", "5491177778888", true},
                        Ronda{"k3", "k4", "5491133334444", "b@x.com", "5491166667777", false}}) {
    SCOPED_TRACE(r.a_primero ? "A made first" : "B made first");
    const auto hacer_a = [&] { contacto(r.a, "+" + r.x, nullptr, r.e); };
    // The blanks around the address check that e-mails are trimmed before they are compared;
    // otherwise the chain would break here.
    const auto hacer_b = [&] { contacto(r.b, nullptr, r.y, " " + r.e + " "); };
    if (r.a_primero) {
      hacer_a();
      hacer_b();
    } else {
      hacer_b();
      hacer_a();
    }
    paso({.plan = "pa" + r.a, .estado = "recibido", .conversacion_id = r.a});
    paso({.plan = "pb" + r.b, .estado = "recibido", .conversacion_id = r.b});
    const auto eventos_antes = eventos().size();

    // Starts from one number alone; E and Y are left for the code to find.
    crm_seguimiento::Identidad x;
    x.sumar_numero(r.x);
    auto n = en_tx([&](tl_db::Conexion& tx) {
      return crm_seguimiento::aplicar_negativa_en(tx, x, {}, "crm", prueba_seguimiento::AHORA);
    });
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    // The identifiers found on the way are stored too, so a contact that turns up later with only
    // Y or E is also covered.
    for (const auto& clave : {"tel:" + r.x, "correo:" + r.e, "tel:" + r.y}) {
      EXPECT_EQ(
          cuenta("SELECT count(*) FROM dulvo_crm_negativas WHERE clave = ? AND canal = 'crm'", json::array({clave})), 1)
          << clave;
    }
    EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_contactos WHERE follow_up = 0 AND id IN (?, ?)",
                     json::array({"ct_" + r.a, "ct_" + r.b})),
              2);
    EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_seguimientos WHERE plan_id IN (?, ?) AND estado = 'omitido' "
                     "AND motivo = 'pidio_no_escribir'",
                     json::array({"pa" + r.a, "pb" + r.b})),
              2);
    // One event for each contact denied, not one for each identifier or stopped step.
    EXPECT_EQ(eventos().size(), eventos_antes + 2);

    // Applied again, nothing is new: no contact is counted and no event is added.
    n = en_tx(
        [&](tl_db::Conexion& tx) { return crm_seguimiento::reaplicar_negativas_en(tx, prueba_seguimiento::AHORA); });
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(eventos().size(), eventos_antes + 2);
  }
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up"], nullptr) << "a contact sharing nothing is left alone";
}

TEST_F(PermisosYNegativas, AContactWithoutConversationIsNotCountedButItsIdentifiersAreStored) {
  // A contact that no conversation refers to. It isn't counted and its follow_up stays null, yet
  // its e-mail joins the stored denials and so still protects whoever shares it.
  ejecutar(
      "INSERT INTO dulvo_contactos (id, jid, phone, email, created_at, updated_at) VALUES ('suelto', "
      "'x@s.whatsapp.net', '12345678', 'z@z.z', ?, ?)",
      json::array({mundo::HORA, mundo::HORA}));
  crm_seguimiento::Identidad i;
  // Eight digits are enough to identify someone here, while the CRM message test below finds
  // nobody in a number of seven.
  i.sumar_numero("12345678");
  auto r = en_tx([&](tl_db::Conexion& tx) {
    return crm_seguimiento::aplicar_negativa_en(tx, i, {}, "web", prueba_seguimiento::AHORA);
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(claves(), (std::vector<std::string>{"correo:z@z.z", "tel:12345678"}));
  EXPECT_EQ(contacto_fila("suelto")["follow_up"], nullptr);
}

TEST_F(PermisosYNegativas, TheCrmsDenialMessageNamesAPersonByNumberIdOrConversation) {
  // Kept with its blanks. The message writes the same number as "0987 65-4321", and both come down
  // to 0987654321.
  contacto("k1", "098 765 4321", nullptr, nullptr);
  contacto("k2", nullptr, nullptr, nullptr, "123456789@lid");
  contacto("k3", nullptr, nullptr, "solo@conv.com");
  struct Caso {
    std::string nombre;
    json mensaje;
    std::string error;
    std::vector<std::string> claves;
    std::string canal;
    std::string apagado;
  };
  // `claves` lists the denial keys expected and `apagado` the one contact that must end up denied.
  // A message without a channel is stored as "crm". The number 123456789 matches the user part of
  // a lid id, so the key is the jid and not a telephone. A number of seven digits with a blank
  // e-mail names nobody, and that must be an error and not a denial applied to no one.
  const std::vector<Caso> casos = {
      {"a national number with a blank and a dash",
       {{"contacto", {{"telefono", "0987 65-4321"}}}},
       "",
       {"tel:0987654321"},
       "crm",
       "ct_k1"},
      {"a number that is a lid id's user part",
       {{"contacto", {{"whatsapp", "123456789"}}}, {"canal", "tiktok"}},
       "",
       {"jid:123456789@lid"},
       "tiktok",
       "ct_k2"},
      {"only a conversation", {{"conversacion_id", "k3"}}, "", {"correo:solo@conv.com"}, "crm", "ct_k3"},
      {"nobody recognisable",
       {{"contacto", {{"telefono", "1234567"}, {"correo", "  "}}}},
       "negativa sin identidad",
       {},
       "",
       ""},
      {"not an object", json::array({1}), "negativa sin identidad", {}, "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Each case starts without denials or decisions; otherwise claves() and the list of denied
    // contacts would still hold those of the case before.
    ejecutar("DELETE FROM dulvo_crm_negativas");
    ejecutar("UPDATE dulvo_contactos SET follow_up = NULL");
    auto r = en_tx([&](tl_db::Conexion& tx) {
      return crm_seguimiento::atender_negativa_en(tx, c.mensaje, prueba_seguimiento::AHORA);
    });
    if (!c.error.empty()) {
      // Nothing may be stored for a person who couldn't be recognised.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(claves().empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1u);
    std::vector<std::string> esperadas = c.claves;
    std::ranges::sort(esperadas);
    EXPECT_EQ(claves(), esperadas);
    EXPECT_EQ(fila("SELECT group_concat(DISTINCT canal) AS c FROM dulvo_crm_negativas")["c"], c.canal);
    // Lists each denied contact in the store, so it also proves that the others were left alone.
    EXPECT_EQ(fila("SELECT group_concat(id) AS ids FROM dulvo_contactos WHERE follow_up = 0")["ids"], c.apagado);
  }
}

TEST_F(PermisosYNegativas, CloudPermissionsCheckTheirChannelAndIdAndNeverTurnANoIntoAYes) {
  // Decides for a cloud conversation of agent "A". The contact is empty unless given, and then
  // there is no identifier through which a local contact could be reached.
  const auto nube = [&](std::string_view canal, std::string_view id, bool permiso,
                        const crm_local::Contacto& c = crm_local::Contacto{}) {
    return en_tx([&](tl_db::Conexion& tx) {
      return crm_seguimiento::anotar_permiso_nube_en(tx, "A", canal, id, c, permiso, prueba_seguimiento::AHORA);
    });
  };
  // WhatsApp is refused along with the empty and the unknown channel: this path takes cloud
  // channels only, and the name given comes back in the error.
  for (const std::string canal : {"whatsapp", "", "telegram"}) {
    const auto r = nube(canal, "n1", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "canal de nube desconocido: " + canal);
  }
  // The channel is valid here, so the error can only be about the id, which is empty once its
  // blanks are trimmed.
  EXPECT_EQ(nube("web", " \t ", true).error(), "conversación de nube sin identificador");

  habilidades(true, true);
  // The channel's name is trimmed, lowercased and brought to one form: " WebChat " is stored as
  // "web", in the row and in the event's key. Without that, one conversation could hold two
  // contradicting permissions.
  EXPECT_EQ(nube(" WebChat ", "n1", false), true);
  EXPECT_EQ(leer("SELECT canal, nube_conversacion_id, permiso FROM dulvo_crm_permisos_nube"),
            json::parse(R"([{"canal":"web","nube_conversacion_id":"n1","permiso":0}])"));
  EXPECT_EQ(eventos(), std::vector<std::string>{"permiso:web:n1:" + std::string(prueba_seguimiento::AHORA) + ":no"});
  EXPECT_EQ(nube("web", "n1", true), false) << "a yes never replaces a stored no";
  EXPECT_EQ(nube("web", "n1", false), false) << "a repeated decision writes nothing";
  EXPECT_EQ(fila("SELECT permiso FROM dulvo_crm_permisos_nube")["permiso"], 0);
  EXPECT_EQ(eventos().size(), 1u);

  // TikTok: a no is stored with the skills off and no event is queued; a yes needs them.
  habilidades(false, false);
  // With the skills off a yes is dropped and a no is kept, since ignoring a refusal would be the
  // worse mistake. TikTok's decisions go to a table of their own.
  EXPECT_EQ(nube("tiktok", "t1", true), false);
  EXPECT_EQ(nube("tiktok", "t1", false), true);
  EXPECT_EQ(leer("SELECT nube_conversacion_id, permiso FROM dulvo_crm_permisos_tiktok"),
            json::parse(R"([{"nube_conversacion_id":"t1","permiso":0}])"));
  EXPECT_EQ(eventos().size(), 1u);

  // A cloud no whose contact matches a local one denies it first, whatever the skills.
  ejecutar("UPDATE dulvo_contactos SET email = 'cli@x.com' WHERE id = 'ct_c1'");
  crm_local::Contacto cliente;
  // Differs from the stored address only in its capitals, so the match must ignore case.
  cliente.correo = "CLI@x.com";
  // The skills are still off from the TikTok part. The local contact is denied and the call
  // answers true, but no cloud permission is stored for this conversation, as the count below
  // shows.
  EXPECT_EQ(nube("facebook", "f1", false, cliente), true) << "the outcome of the denial with a skill off";
  EXPECT_EQ(contacto_fila("ct_c1")["follow_up"], 0);
  EXPECT_EQ(fila("SELECT canal FROM dulvo_crm_negativas WHERE clave = 'correo:cli@x.com'")["canal"], "facebook");
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_permisos_nube WHERE canal = 'facebook'"), 0);

  // The stored permission as read back: by channel and id; nothing for an unknown channel or a missing table.
  ejecutar(
      "INSERT INTO dulvo_crm_permisos_nube (canal, nube_conversacion_id, permiso, updated_at) VALUES "
      "('instagram', 'i1', 1, ?)",
      json::array({prueba_seguimiento::AHORA}));
  // permiso_nube returns a bare optional and en_tx needs a std::expected, hence the wrapping.
  const auto leido = [&](std::string_view canal, std::string_view id) {
    return en_tx([&](tl_db::Conexion& tx) {
      return std::expected<std::optional<std::string>, std::string>(crm_seguimiento::permiso_nube(tx, canal, id));
    });
  };
  // Comments on Instagram share the permission stored under "instagram".
  EXPECT_EQ(leido("Instagram_comment", "i1").value(), std::optional<std::string>("si"));
  EXPECT_EQ(leido("web", "n1").value(), std::optional<std::string>("no"));
  EXPECT_EQ(leido("telegram", "n1").value(), std::nullopt);
  // "t1" has a stored no from above, so the empty answer below comes from the missing table and
  // not from a missing row.
  ejecutar("DROP TABLE dulvo_crm_permisos_tiktok");
  EXPECT_EQ(leido("tiktok", "t1").value(), std::nullopt);
}

}  // namespace
