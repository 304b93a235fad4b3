// The bodies of the interface's channel commands, run on the blocking pool by the dispatcher. Each answers a fixed
// value while the process's pump state is not made. Answers are objects with their keys in ascending order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "src/canal/vinculacion.h"

namespace bombeo {

// The interface's JSON of a linking state.
nlohmann::json qr_como_json(const canal::EstadoQr& estado);

nlohmann::json dulvo_canal_qr();
nlohmann::json dulvo_canal_vincular();
nlohmann::json dulvo_canal_pedir_codigo(const std::string& numero);
nlohmann::json dulvo_canal_cancelar_vinculacion();
nlohmann::json dulvo_canal_desvincular();
nlohmann::json dulvo_canal_perfil_propio();
nlohmann::json dulvo_canal_foto_perfil(const std::string& jid);
nlohmann::json dulvo_canal_recuperar();
nlohmann::json dulvo_transporte_estado();

}  // namespace bombeo
