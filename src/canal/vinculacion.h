// Linking an account to the channel child: the QR state it shows, the phone-code request, and the reading of both
// replies. Any thread, never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/canal/protocolo.h"
#include "src/canal/qr.h"

namespace canal {

struct EstadoQr {
  enum class Tipo {
    Vigente,
    Expirado,
    Vinculado,
    Ninguno,
    NoConecta,
    Desconocido,
    SinCanal,
    CodigoPedido,
    Codigo,
    CodigoFallo
  };
  Tipo tipo = Tipo::Desconocido;
  std::optional<qr::Matriz> matriz;    // Vigente
  std::uint32_t vence_en_ms = 0;       // Vigente
  std::uint64_t n = 0;                 // Vigente, Expirado
  std::optional<std::int64_t> motivo;  // Ninguno
  std::string codigo;                  // Codigo: the pairing code; CodigoFallo: the reason
};

EstadoQr interpretar_qr(const Retorno& retorno, std::string_view nonce, std::uint32_t pid);
EstadoQr consultar_qr(const Identidad& hijo);
EstadoQr pedir_vinculacion(const Identidad& hijo);
bool es_codigo_de_vinculacion(std::string_view texto);
// The phone number reduced to 10 to 15 ASCII digits, or nothing.
std::optional<std::string> numero_para_codigo(std::string_view numero);

}  // namespace canal
