// The interface's test command: the request read from the raw payload, the store, the registration under the
// request id, the bench on the calling (pool) thread, and the answer as JSON text or one public code.
#pragma once

#include <expected>
#include <string>

#include "src/ingeniero/registros.h"
#include "src/nucleo/despacho.h"

namespace prueba {

// The request from the command's whole payload. Failures: "la solicitud de prueba no llegó como datos legibles" for
// raw bytes, "la solicitud de prueba no tiene la forma esperada: " and the reader's text for JSON of another shape.
std::expected<SolicitudPrueba, std::string> solicitud_desde_cuerpo(const despacho::Carga& carga);

// Runs one test and answers its result as JSON text; every failure is logged with its own text and answered as its
// public code. A request without a channel is tested on "web".
std::expected<std::string, std::string> dulvo_probar_agente(despacho::App& app, const despacho::Carga& carga);

}  // namespace prueba
