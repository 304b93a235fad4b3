// Who a person is, for a do-not-contact wish: their telephone numbers, e-mail addresses and WhatsApp ids, so that a
// denial reaches the same person under another contact row, another agent's conversation or a contact made again.
// Also the denials stored by those identifiers (`dulvo_crm_negativas`, keys only ever added), the identity object
// the CRM is sent, and the recognition of a customer's request not to be written to.
//
// Store operations run in the caller's open transaction; failures are the statement's text, ": " and the store's.
// Everything else is pure and thread-safe (the one expression is compiled once, on first use).
#pragma once

#include <algorithm>
#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace crm_seguimiento {

struct Identidad {
  std::vector<std::string> numeros;  // ASCII digits, at least 8 each
  std::vector<std::string> correos;  // trimmed and lower-cased, not empty
  std::vector<std::string> jids;     // user@domain of a domain other than the two telephone ones, lower-cased

  // A telephone number or a WhatsApp id: a telephone id ("…@s.whatsapp.net", "…@c.us", a device suffix dropped) or
  // a plain number adds its digits when there are at least 8; any other "user@domain" adds the id. The rest is
  // dropped without a word.
  void sumar_numero(std::string_view texto);
  // An e-mail address, trimmed and lower-cased; an empty one is dropped. Its form is not checked.
  void sumar_correo(std::string_view texto);
  // The normalised identity of a contact row (`phone`, `whatsapp`, `jid`, `email`; missing or non-text is empty).
  static Identidad de_contacto(const nlohmann::json& fila);
  // Each list sorted by bytes, without repeats.
  Identidad normal() const;
  bool vacia() const { return numeros.empty() && correos.empty() && jids.empty(); }
  // "tel:<n>" for each number, then "correo:<e>", then "jid:<id>".
  std::vector<std::string> claves() const;
  // A number of one that ends with a number of the other (both longer than 7 digits), or an equal e-mail, or an
  // equal id.
  static bool coincide(const Identidad& a, const Identidad& b);

  bool operator==(const Identidad&) const = default;
};

// The stored denials as one normalised identity; a store without their table has none.
std::expected<Identidad, std::string> negativas_guardadas_en(tl_db::Conexion& conn);
// Whether the contact matches a stored denial; an unknown contact does not.
std::expected<bool, std::string> con_negativa_guardada_en(tl_db::Conexion& conn, std::string_view contacto_id);
// The contact as the CRM is told of it: "id", "nombre", "telefono" (the phone, else the user part of the jid),
// "whatsapp", "correo" (lower-cased); only "id" for an unknown contact.
std::expected<nlohmann::json, std::string> identidad_del_contacto(tl_db::Conexion& conn, std::string_view contacto_id);

// Whether a customer's message asks not to be written to any more: white space collapsed, at most 400 characters,
// in Spanish, English, French, Italian or Chinese. A bare "stop" counts only at the very end.
bool es_pedido_de_no_escribir(std::string_view texto);

// For the test bench, so that a message asking not to be written to behaves as the live path does: the follow-up
// requests go and one follow-up request with the permission "no" is appended. Any other text changes nothing.
template <class P>
requires requires(P p) {
  { p.clave } -> std::convertible_to<std::string>;
  p.datos.emplace_back(std::string(), std::string());
}
void completar_negativa(std::string_view texto, std::vector<P>& pedidos) {
  if (!es_pedido_de_no_escribir(texto)) return;
  std::erase_if(pedidos, [](const P& p) { return p.clave == "seguimiento"; });
  P no{};
  no.clave = "seguimiento";
  no.datos.emplace_back("permiso", "no");
  pedidos.push_back(std::move(no));
}

}  // namespace crm_seguimiento
