/*
 * Asks the channel child about linking and turns its answer into an EstadoQr. Both requests make
 * one exchange through viaje, differing only in the operation name, and share one interpreter.
 * That interpreter starts from Desconocido and sets another type only after the reply has named
 * the expected child and the fields that type depends on have been checked.
 */
#include "src/canal/vinculacion.h"

#include <cstdint>

#include "base/utf8.h"

namespace canal {

using Json = nlohmann::json;

bool es_codigo_de_vinculacion(std::string_view texto) {
  if (texto.size() != 8) return false;
  for (char c : texto) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::optional<std::string> numero_para_codigo(std::string_view numero) {
  std::string limpio;
  for (char32_t cp : utf8::decodificar(numero)) {
    // 0xA0 is the no-break space, which pasted numbers often carry. "+1 (555) 010-0000" becomes
    // "15550100000", 11 digits; any other character is kept and makes the digit check below fail.
    if (cp == U' ' || cp == U'(' || cp == U')' || cp == U'+' || cp == U'-' || cp == U'.' || cp == 0xA0) continue;
    utf8::agregar(limpio, cp);
  }
  if (limpio.size() < 10 || limpio.size() > 15 || limpio.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return limpio;
}

EstadoQr interpretar_qr(const Retorno& retorno, std::string_view nonce, std::uint32_t pid) {
  using T = EstadoQr::Tipo;
  EstadoQr e;
  const auto* si = std::get_if<Respondio>(&retorno);
  if (si == nullptr || !es_del_hijo(si->respuesta, nonce, pid)) return e;
  const Json& r = si->respuesta;
  const Json* n = miembro(r, "qr_n");
  // Read before the state, so even a result that stays Desconocido carries the count.
  e.n = n == nullptr ? 0 : entero_hasta(*n, UINT64_MAX).value_or(0);
  const auto estado = texto_de_miembro(r, "estado");
  if (!estado) return e;
  if (*estado == "vigente") {
    const Json* vence = miembro(r, "vence_en_ms");
    const auto ms = vence == nullptr ? std::nullopt : entero_hasta(*vence, 60'000);
    // A lifetime that is missing, zero or above 60,000 ms makes the code count as expired, and its
    // text is then not encoded at all.
    if (!ms || *ms == 0) {
      e.tipo = T::Expirado;
      return e;
    }
    auto m = qr::matriz(texto_de_miembro(r, "qr").value_or(""));
    if (!m) return e;
    e.tipo = T::Vigente;
    e.matriz = std::move(m);
    e.vence_en_ms = static_cast<std::uint32_t>(*ms);
  } else if (*estado == "expirado") {
    e.tipo = T::Expirado;
  } else if (*estado == "vinculado") {
    e.tipo = T::Vinculado;
  } else if (*estado == "ninguno") {
    e.tipo = T::Ninguno;
    const Json* motivo = miembro(r, "motivo");
    if (motivo != nullptr && motivo->is_number_integer()) {
      // An unsigned value above INT64_MAX would not fit the signed field, so the reason stays
      // empty; negative integers pass.
      if (!motivo->is_number_unsigned() || motivo->get<std::uint64_t>() <= INT64_MAX) {
        e.motivo = motivo->get<std::int64_t>();
      }
    }
  } else if (*estado == "no_conecta") {
    e.tipo = T::NoConecta;
  } else if (*estado == "codigo_pedido") {
    e.tipo = T::CodigoPedido;
  } else if (*estado == "codigo") {
    const auto codigo = texto_de_miembro(r, "codigo");
    if (codigo && es_codigo_de_vinculacion(*codigo)) {
      e.tipo = T::Codigo;
      e.codigo = *codigo;
    }
  } else if (*estado == "codigo_fallo") {
    e.tipo = T::CodigoFallo;
    const auto motivo = texto_de_miembro(r, "motivo_codigo").value_or("");
    const bool forma = !motivo.empty() && motivo.size() <= 32 &&
                       motivo.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
    // Only a short identifier goes through as it came: "sin_red" is kept, while "Error 500"
    // becomes "codigo_fallo".
    e.codigo = forma ? motivo : "codigo_fallo";
  }
  return e;
}

EstadoQr consultar_qr(const Identidad& hijo) {
  return interpretar_qr(viaje(hijo.puerto, hijo.token, "qr"), hijo.nonce, hijo.pid);
}

EstadoQr pedir_vinculacion(const Identidad& hijo) {
  return interpretar_qr(viaje(hijo.puerto, hijo.token, "vincular"), hijo.nonce, hijo.pid);
}

}  // namespace canal
