// The control protocol against a scripted peer in this process: framing, mutual proof, reply checks and timing.
#include <gtest/gtest.h>

#include "src/canal/protocolo.h"
#include "tests/canal/servidor.h"

namespace {

using nlohmann::json;
using prueba::ServidorCanal;
using prueba::TOKEN_PRUEBA;
using namespace std::chrono_literals;
using Trozos = std::vector<ServidorCanal::Trozo>;

// The identity a reply has to repeat to be taken as the child's. The cases reach it through
// `hijo_en`, for the asking side, and `propio`, for the answering side, so the two agree unless a
// case builds its body by hand.
constexpr std::uint32_t PID_PROTOCOLO = 4242;
const std::string NONCE_PROTOCOLO = "g1-p1-t1";

// Just the port changes from case to case; the nonce, pid and token are those of the child the
// program believes it started.
canal::Identidad hijo_en(std::uint16_t puerto) { return {puerto, NONCE_PROTOCOLO, PID_PROTOCOLO, TOKEN_PRUEBA}; }

// Overwrites any nonce or pid already in `extra`, so a body meant to come from another process
// cannot be built with it; RespuestaProbadaDeOtroProceso writes its bodies out for that reason.
json propio(json extra = json::object()) {
  extra["nonce"] = NONCE_PROTOCOLO;
  extra["pid"] = PID_PROTOCOLO;
  return extra;
}

// Answers every request with `cuerpo`, properly proved.
ServidorCanal::Guion contesta(json cuerpo, std::chrono::milliseconds pausa = 0ms) {
  // Body and pause are captured by value, as the script is run by the server long after this
  // function has returned.
  return [cuerpo, pausa](const std::string& reto, const std::string& pedido) {
    return Trozos{{pausa, ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, cuerpo)}};
  };
}

// Puts success and error in one string to compare: an unexpected success begins with "ok:" and
// shows its body in the failure message, and cannot be mistaken for one of the expected errors.
std::string resultado_protocolo(const std::expected<json, std::string>& r) { return r ? "ok:" + r->dump() : r.error(); }

TEST(Protocolo, PuertoCeroNoIntentaConectar) {
  // Port 0 gets the same words as a peer that keeps silent, so a caller need not tell the two
  // apart.
  EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(0), "salud")), "`salud`: el canal no responde");
}

// The talk has a fixed order: the child sends its challenge, the program greets with its own
// challenge and a proof, the child proves itself, and then the parameters go out. What the server
// received is therefore two lines, the greeting and the sending.
TEST(Protocolo, ElPedidoVaOrdenadoCompactoYProbadoConLaEtiquetaDelCliente) {
  ServidorCanal s(contesta(propio({{"id", "X"}})));
  ASSERT_TRUE(canal::cuerpo_del_canal(hijo_en(s.puerto()), "enviar", {{"texto", "hola ñ"}, {"jid", "1@s"}}));
  const std::string recibido = s.recibido();
  const auto lf = recibido.find('\n');
  const std::string saludo = recibido.substr(0, lf);
  // Takes the second line without its line feed: of "ab\ncd\n", 6 bytes with the first feed at 2,
  // it takes 6 - 2 - 2 = 2 bytes from position 3, "cd". The assertion below confirms that the byte
  // left out was a line feed.
  const std::string envio = recibido.substr(lf + 1, recibido.size() - lf - 2);
  ASSERT_EQ(recibido.back(), '\n');
  // Both lines compact, members in ascending order; the greeting names the operation and nothing else of it.
  const json g = json::parse(saludo);
  const json e = json::parse(envio);
  // Parsing and dumping again gives the members sorted and without blanks, so equality with the
  // received text proves both the order and the compactness of what was sent.
  EXPECT_EQ(saludo, g.dump());
  EXPECT_EQ(envio, e.dump());
  EXPECT_EQ(g.size(), 3u);
  EXPECT_EQ(g["op"], "enviar");
  const std::string reto = g["reto"];
  EXPECT_EQ(reto.size(), 32u);
  // The challenge the scripted server greets with when a case gives it no greeting; the two have
  // to stay equal, or the proofs expected below would not match.
  const std::string reto_hijo = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(g["prueba"], canal::prueba(TOKEN_PRUEBA, canal::constantes::ETIQUETA_CLIENTE, {reto_hijo, reto, "enviar"}));
  EXPECT_EQ(e.size(), 2u);
  // The parameters travel as a string that holds JSON and not as a nested object, so both sides
  // compute the proof over the same bytes without serializing again. They were passed with `texto`
  // first and leave with `jid` first.
  EXPECT_EQ(e["parametros"], R"({"jid":"1@s","texto":"hola ñ"})");
  // The second proof repeats the fields of the greeting's and adds the parameters' text, which
  // ties these parameters to this conversation and operation.
  EXPECT_EQ(e["prueba"], canal::prueba(TOKEN_PRUEBA, canal::constantes::ETIQUETA_CLIENTE,
                                       {reto_hijo, reto, "enviar", R"({"jid":"1@s","texto":"hola ñ"})"}));
}

TEST(Protocolo, LaPruebaCodificaCadaCampoConSuLargo) {
  // "salud" enters as "5", 0x1F, "salud": moving a byte between fields, or a field more, must change the proof.
  EXPECT_NE(canal::prueba(TOKEN_PRUEBA, "ab", {"c", "d", "e"}), canal::prueba(TOKEN_PRUEBA, "a", {"bc", "d", "e"}));
  // An empty field at the end still counts: it adds its own length, 0, and so the proof changes.
  EXPECT_NE(canal::prueba(TOKEN_PRUEBA, "L", {"r1", "r2", "salud"}),
            canal::prueba(TOKEN_PRUEBA, "L", {"r1", "r2", "salud", ""}));
  EXPECT_EQ(canal::prueba(TOKEN_PRUEBA, "L", {"r1", "r2", "salud"}).size(), 64u);
  EXPECT_TRUE(canal::iguales("abc", "abc"));
  EXPECT_FALSE(canal::iguales("abc", "abd"));
  EXPECT_FALSE(canal::iguales("abc", "abcd"));
}

// The program must check the child's proof before it sends anything but the greeting, or whoever
// holds the port would get the message. Each case greets well and then gets the proof wrong in its
// own way.
TEST(Protocolo, UnParQueNoProboElTokenNuncaRecibeLosParametros) {
  using Aval = ServidorCanal::Aval;
  // Builds a child's proof with a token, a label and an operation of choice. An empty `op` means
  // the one named in the greeting, so a case changes a single ingredient and leaves the others
  // right.
  const auto con = [](std::string token, std::string_view etiqueta, std::string op = {}) -> Aval {
    return [=](const std::string& reto_hijo, const std::string& saludo) {
      const json g = json::parse(saludo);
      return json{{"prueba", canal::prueba(token, etiqueta,
                                           {reto_hijo, g.value("reto", ""), op.empty() ? g.value("op", "") : op})}}
                 .dump() +
             "\n";
    };
  };
  struct Caso {
    const char* nombre;
    Aval aval;
    const char* error;
  };
  // Returning the greeting fails because its proof was made with the client's label: the separate
  // labels keep one side's proof from serving as the other's. The blank line is the odd one out,
  // read as silence and not as a stranger.
  const std::vector<Caso> casos = {
      {"otro token", con(std::string(64, 'b'), canal::constantes::ETIQUETA_SERVIDOR),
       "`enviar`: el puerto habló y no es el canal"},
      {"la etiqueta del cliente", con(TOKEN_PRUEBA, canal::constantes::ETIQUETA_CLIENTE),
       "`enviar`: el puerto habló y no es el canal"},
      {"otra operación", con(TOKEN_PRUEBA, canal::constantes::ETIQUETA_SERVIDOR, "salud"),
       "`enviar`: el puerto habló y no es el canal"},
      {"el saludo devuelto", [](const std::string&, const std::string& saludo) { return saludo + "\n"; },
       "`enviar`: el puerto habló y no es el canal"},
      {"sin prueba", [](const std::string&, const std::string&) { return std::string("{}\n"); },
       "`enviar`: el puerto habló y no es el canal"},
      {"no es JSON", [](const std::string&, const std::string&) { return std::string("ok\n"); },
       "`enviar`: el puerto habló y no es el canal"},
      {"una línea en blanco", [](const std::string&, const std::string&) { return std::string(" \n"); },
       "`enviar`: el canal no responde"},
  };
  for (const Caso& c : casos) {
    // The reply script is a good one and the greeting is left at its default, so the proof in
    // between is the one thing that can make the call fail.
    ServidorCanal s(contesta(propio({{"resultado", "aceptado"}})), {}, c.aval);
    EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(
                  hijo_en(s.puerto()), "enviar", {{"jid", "50677001122@s.whatsapp.net"}, {"texto", "clave zorro"}})),
              c.error)
        << c.nombre;
    const std::string recibido = s.recibido();
    EXPECT_EQ(recibido.find("50677001122"), std::string::npos) << c.nombre << ": " << recibido;
    // Letters that no hex proof or challenge holds: digits would show up in a random one now and then.
    EXPECT_EQ(recibido.find("zorro"), std::string::npos) << c.nombre << ": " << recibido;
    // A single line feed means that the greeting went out and no second line followed it.
    EXPECT_EQ(std::count(recibido.begin(), recibido.end(), '\n'), 1) << c.nombre << ": " << recibido;
  }
}

TEST(Protocolo, SaludosQueNoSonDelCanal) {
  const std::string bien = "{\"reto\":\"0123456789abcdef0123456789abcdef\"}\n";
  // A challenge is 32 lowercase hex digits in a string. Refused in turn: uppercase letters, 31
  // digits, a number, a line that is not JSON, and JSON that is not an object.
  for (const std::string& saludo :
       std::vector<std::string>{std::string("{\"reto\":\"0123456789ABCDEF0123456789abcdef\"}\n"),
                                std::string("{\"reto\":\"0123456789abcdef0123456789abcde\"}\n"),
                                std::string("{\"reto\":12}\n"), std::string("hola\n"), std::string("[]\n")}) {
    ServidorCanal s(contesta(propio()), saludo);
    EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(s.puerto()), "salud")),
              "`salud`: el puerto habló y no es el canal")
        << saludo;
  }
  // The control case: the same server with a well-formed challenge goes through, so the refusals
  // above come from the greeting's content.
  ServidorCanal s(contesta(propio()), bien);
  EXPECT_TRUE(canal::cuerpo_del_canal(hijo_en(s.puerto()), "salud"));
}

TEST(Protocolo, RespuestasQueNoProbaronElTokenOFueronAlteradas) {
  struct Caso {
    const char* nombre;
    ServidorCanal::Guion guion;
  };
  const std::vector<Caso> casos = {
      {"prueba de otra operación",
       [](const std::string& reto, const std::string& pedido) {
         // The proof is made for "qr" while the program asked for "salud": a reply to one
         // operation cannot be passed off as the reply to another.
         return Trozos{{0ms, ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio(),
                                                      canal::constantes::ETIQUETA_SERVIDOR, "qr")}};
       }},
      {"prueba con la etiqueta del cliente",
       [](const std::string& reto, const std::string& pedido) {
         return Trozos{{0ms, ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio(),
                                                      canal::constantes::ETIQUETA_CLIENTE)}};
       }},
      {"prueba con otro token",
       [](const std::string& reto, const std::string& pedido) {
         return Trozos{{0ms, ServidorCanal::responder(std::string(64, 'b'), reto, pedido, propio())}};
       }},
      {"prueba en mayúsculas",
       [](const std::string& reto, const std::string& pedido) {
         json r = json::parse(ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio()));
         std::string p = r["prueba"];
         // The digits keep their value and just their case changes, so the comparison is of text
         // and not of the number it spells.
         for (char& c : p) c = static_cast<char>(std::toupper(c));
         r["prueba"] = p;
         return Trozos{{0ms, r.dump() + "\n"}};
       }},
      {"sin prueba",
       [](const std::string& reto, const std::string& pedido) {
         json r = json::parse(ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio()));
         r.erase("prueba");
         return Trozos{{0ms, r.dump() + "\n"}};
       }},
      {"el cuerpo sin texto",
       [](const std::string&, const std::string&) {
         // The body goes out bare, without the outer object that carries it as text beside its
         // proof.
         return Trozos{{0ms, propio().dump() + "\n"}};
       }},
      // The same proof over a changed reply: another member, or the same members told otherwise.
      {"un miembro cambiado",
       [](const std::string& reto, const std::string& pedido) {
         json r =
             json::parse(ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio({{"numero", "50611112222"}})));
         r["cuerpo"] = propio({{"numero", "50699998888"}}).dump();
         return Trozos{{0ms, r.dump() + "\n"}};
       }},
      {"un blanco agregado",
       [](const std::string& reto, const std::string& pedido) {
         json r = json::parse(ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio()));
         // The blank changes nothing in what the JSON means; it is refused because the proof
         // covers the body's bytes and not its parsed value.
         r["cuerpo"] = r["cuerpo"].get<std::string>() + " ";
         return Trozos{{0ms, r.dump() + "\n"}};
       }},
      // A proof made for other parameters than those the program sent.
      {"otros parámetros",
       [](const std::string& reto, const std::string& pedido) {
         // `pedido` holds the greeting and the sending, parted by a line feed. This keeps the
         // first line with its feed and replaces the second, so the proof is made over "{}" while
         // the program sent {"x":1}.
         const std::string otro = pedido.substr(0, pedido.find('\n') + 1) + json{{"parametros", "{}"}}.dump();
         return Trozos{{0ms, ServidorCanal::responder(TOKEN_PRUEBA, reto, otro, propio())}};
       }},
      {"un cuerpo que no es JSON",
       [](const std::string& reto, const std::string& pedido) {
         json r = json::parse(ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio()));
         const std::string texto = "{\"nonce\":";
         const json saludo = json::parse(pedido.substr(0, pedido.find('\n')));
         const json envio = json::parse(pedido.substr(pedido.find('\n') + 1));
         r["cuerpo"] = texto;
         // The proof is right for this broken text, so the refusal comes from parsing the body and
         // not from the proof. It covers, in order, the child's challenge, the program's, the
         // operation, the parameters and the body.
         r["prueba"] = canal::prueba(
             TOKEN_PRUEBA, canal::constantes::ETIQUETA_SERVIDOR,
             {reto, saludo["reto"].get<std::string>(), "salud", envio["parametros"].get<std::string>(), texto});
         return Trozos{{0ms, r.dump() + "\n"}};
       }},
      {"no es JSON",
       [](const std::string&, const std::string&) {
         return Trozos{{0ms, "ok\n"}};
       }},
  };
  for (const Caso& c : casos) {
    ServidorCanal s(c.guion);
    // The parameters are not empty on purpose: the case that proves "{}" would otherwise match
    // what was sent.
    EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(s.puerto()), "salud", {{"x", 1}})),
              "`salud`: el puerto habló y no es el canal")
        << c.nombre;
    // Asked a second time one level down, where the verdict is a type and not a text: a stranger
    // has to stay distinct from silence.
    EXPECT_TRUE(std::holds_alternative<canal::NoEsElCanal>(canal::viaje(s.puerto(), TOKEN_PRUEBA, "salud", {{"x", 1}})))
        << c.nombre;
  }
}

TEST(Protocolo, RespuestaProbadaDeOtroProceso) {
  // These replies are properly proved, and what fails is who they say they are. The pid has to be
  // a whole number in JSON, so "4242" and 4242.0 are refused; the last one, 4294967296 + 4242,
  // would become 4242 if it were cut to 32 bits before the comparison.
  for (json cuerpo :
       {json{{"nonce", NONCE_PROTOCOLO}, {"pid", "4242"}}, json{{"nonce", NONCE_PROTOCOLO}, {"pid", -1}},
        json{{"nonce", NONCE_PROTOCOLO}, {"pid", 4243}}, json{{"nonce", NONCE_PROTOCOLO}, {"pid", 4242.0}},
        json{{"nonce", "g0-p1-t1"}, {"pid", PID_PROTOCOLO}}, json{{"pid", PID_PROTOCOLO}},
        json{{"nonce", NONCE_PROTOCOLO}, {"pid", 4294967296ull + PID_PROTOCOLO}}}) {
    ServidorCanal s(contesta(cuerpo));
    EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(s.puerto()), "salud")),
              "`salud`: contestó otro, no nuestro canal")
        << cuerpo.dump();
  }
}

TEST(Protocolo, ElCanalRechazaConOSinMotivo) {
  {
    ServidorCanal s(contesta(propio({{"ok", false}})));
    EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(s.puerto()), "qr")),
              "el canal rechazó `qr`: sin motivo");
  }
  {
    ServidorCanal s(contesta(propio({{"ok", false}, {"motivo", "ya_vinculado"}})));
    EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(s.puerto()), "pedir_codigo")),
              "el canal rechazó `pedir_codigo`: ya_vinculado");
  }
  {
    // Only the boolean false refuses.
    ServidorCanal s(contesta(propio({{"ok", "false"}, {"x", 1}})));
    // The text "false" is not a refusal, so the body is handed over whole, with its other members.
    const auto r = canal::cuerpo_del_canal(hijo_en(s.puerto()), "qr");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["x"], 1);
  }
}

TEST(Protocolo, LineasPartidasJuntasOVacias) {
  {
    // Two lines in one read: only the first is the reply; a CR before the LF is white space to the reader.
    ServidorCanal s([](const std::string& reto, const std::string& pedido) {
      std::string r = ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio({{"n", 1}}));
      // The last byte of the reply is its line feed, so inserting at size - 1 puts the CR just
      // before it.
      r.insert(r.size() - 1, "\r");
      return Trozos{{0ms, r + "{\"n\":2}\n"}};
    });
    const auto r = canal::cuerpo_del_canal(hijo_en(s.puerto()), "salud");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["n"], 1);
  }
  {
    // A reply in three pieces, each within the per-read limit.
    ServidorCanal s([](const std::string& reto, const std::string& pedido) {
      const std::string r = ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio({{"n", 3}}));
      // The pieces are bytes 0 to 9, 10 to 29 and the rest. The two pauses of 300 ms stay under
      // the 800 ms limit for a read, and their sum, 600 ms, under the 2.4 s for the whole
      // conversation.
      return Trozos{{0ms, r.substr(0, 10)}, {300ms, r.substr(10, 20)}, {300ms, r.substr(30)}};
    });
    EXPECT_TRUE(canal::cuerpo_del_canal(hijo_en(s.puerto()), "salud"));
  }
  {
    ServidorCanal s([](const std::string&, const std::string&) { return Trozos{{0ms, "  \r\n"}}; });
    const auto r = canal::viaje(s.puerto(), TOKEN_PRUEBA, "salud");
    ASSERT_TRUE(std::holds_alternative<canal::Silencio>(r));
    // The line feed is taken off and the CR stays. A line of blanks counts as silence, and the
    // verdict carries what was read.
    EXPECT_EQ(std::get<canal::Silencio>(r).linea, "  \r");
  }
  {
    // No line feed within the byte budget.
    ServidorCanal s([](const std::string&, const std::string&) { return Trozos{{0ms, std::string(4'300'000, 'x')}}; });
    // Bytes did arrive, but without a complete line there is nothing to judge, so the verdict is
    // silence and not a stranger.
    EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(s.puerto()), "eventos")),
              "`eventos`: el canal no responde");
  }
}

// The reply cut into `n` pieces (fewer for a reply of fewer bytes), each sent `pausa` after the one before it.
Trozos en_trozos(const std::string& r, std::size_t n, std::chrono::milliseconds pausa) {
  Trozos t;
  // Rounds up so that no more than `n` pieces come out: 205 bytes in 10 give (205 + 9) / 10 = 21 a
  // piece, nine of 21 and a last one of 16. Five bytes in 4 give 2 a piece and so 3 pieces. `n`
  // must be at least 1; an empty reply gives a step of 0, but the loop is then not entered.
  const std::size_t paso = (r.size() + n - 1) / n;
  for (std::size_t i = 0; i < r.size(); i += paso) t.push_back({pausa, r.substr(i, paso)});
  return t;
}

// Two limits are at work, one on each pause and one on the whole conversation, and the operation
// decides which apply. Ten pauses of 400 ms break no read limit but add up to 4 s, which ends
// `salud`; twelve of 250 ms add up to 3 s, which `eventos` is allowed.
TEST(Protocolo, PlazosDeLecturaYTotales) {
  struct Caso {
    const char* op;
    Trozos (*trozos)(const std::string& r);
    bool responde;
  };
  // The pauses stay far from the 800 ms and 2.4 s limits on either side, so that a loaded machine, which can hold
  // either thread back by a few hundred milliseconds, cannot move a case across a limit.
  const Caso casos[] = {
      // The first byte of an ordinary reply later than 800 ms after the request.
      {"salud",
       [](const std::string& r) {
         return Trozos{{2000ms, r}};
       },
       false},
      // Every pause short, but the whole conversation past 2.4 s.
      {"salud", [](const std::string& r) { return en_trozos(r, 10, 400ms); }, false},
      // The journal may stream for longer than 2.4 s while no pause passes 800 ms (pauses shorter still, since a
      // late one fails the case)…
      {"eventos", [](const std::string& r) { return en_trozos(r, 12, 250ms); }, true},
      // …but not with one longer pause.
      {"eventos",
       [](const std::string& r) {
         // The first five bytes arrive in time, so this failure is of a pause in the middle of the
         // reply and not of a late start.
         return Trozos{{100ms, r.substr(0, 5)}, {2000ms, r.substr(5)}};
       },
       false},
      // The long poll is held by the child well beyond 800 ms.
      {"esperar_eventos",
       [](const std::string& r) {
         // The wait of 2.5 s passes both ordinary limits at once, so the long poll needs a longer
         // allowance for its first byte and for its total.
         return Trozos{{2500ms, r}};
       },
       true},
  };
  for (const Caso& c : casos) {
    ServidorCanal s([&c](const std::string& reto, const std::string& pedido) {
      // The reply is proved whole before it is cut, so timing is the one thing that can make a
      // case fail.
      return c.trozos(ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, propio({{"hay_eventos", true}})));
    });
    const auto r = canal::cuerpo_del_canal(hijo_en(s.puerto()), c.op);
    EXPECT_EQ(r.has_value(), c.responde) << c.op << " " << resultado_protocolo(r);
  }
}

TEST(Protocolo, PuertoSinNadieEscuchando) {
  std::uint16_t libre;
  {
    ServidorCanal s(contesta(propio()));
    // The port is one the system has just given to a server, and the block's end destroys that
    // server before the call, which leaves a real port number with no one behind it.
    libre = s.puerto();
  }
  EXPECT_EQ(resultado_protocolo(canal::cuerpo_del_canal(hijo_en(libre), "salud")), "`salud`: el canal no responde");
}

}  // namespace
