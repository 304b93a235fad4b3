// The engineer's prompts: the persona that teaches the two answer marks, the configuration as the engineer reads it,
// and the three task prompts of a turn (the whole review, the pass that only picks documents to read, the diagnosis),
// with the written conversation, chat, documents and attachments they carry. Everything the owner, a customer or a
// document wrote enters inside fences named with the turn's random id. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/ingeniero/ingeniero_config.h"
#include "src/ingeniero/registros.h"
#include "src/respuesta/lectura.h"

namespace ingeniero_turno {

// An attachment as the prompts carry it: the text read out of a document, or only the name of an image, which
// travels beside the prompt.
struct AdjuntoTexto {
  std::string nombre;
  std::string texto;
  bool cortado = false;  // the text did not fit whole
  bool imagen = false;
};

// "\n\n══ <titulo> ══\n<dato_<id>>\n<contenido>\n</dato_<id>>", or empty when the content is blank.
std::string cercado(std::string_view titulo, std::string_view contenido, std::string_view id);

// How the prompts name the state of an earlier proposal.
std::string_view texto_de_estado(std::string_view estado);

std::string persona(const ingeniero::Config& config, std::string_view id);
// The five field blocks in catalogue order, each "### <titulo> (clave: <clave>)\n<value>\n\n".
std::string config_escrita(const ingeniero::Config& config);

// `conversacion`, `charla` and `documentos` are the written forms below; `redes` is the per-network block;
// `real` says the conversation under review is a customer's, not a test.
std::string prompt_revisar(const ingeniero::Config& config, std::string_view redes, std::string_view conversacion,
                           std::string_view charla, std::string_view documentos, bool incompleto, std::string_view id,
                           bool real);
std::string prompt_mirar_de(const ingeniero::Config& config, std::string_view redes, std::string_view conversacion,
                            std::string_view pregunta, std::string_view id, bool real);
std::string prompt_diagnosticar_de(const ingeniero::Config& config, std::string_view redes,
                                   std::string_view conversacion, std::string_view charla, std::string_view pregunta,
                                   std::string_view documentos, bool incompleto, std::string_view id, bool real);

// The newest messages that fit 12,000 bytes, oldest first, one "<speaker>: <text>" line each.
std::string conversacion_escrita(const std::vector<TurnoProbado>& conversacion, std::string_view agente);
// The newest 16 chat entries within 16,000 bytes, after the topics of the whole chat when there are any.
std::string historial_con_temas(const std::vector<TurnoIngeniero>& charla);
// The owner's requests, numbered over the whole chat, and the engineer's proposals with their state, newest kept
// within 8,000 bytes.
std::string temas_escritos(const std::vector<TurnoIngeniero>& charla);
// The trimmed text, or its first `maximo` characters and "…".
std::string recorte(std::string_view texto, std::size_t maximo);

std::string documentos_y_adjuntos(const lectura::Aporte& lectura, const std::vector<AdjuntoTexto>& adjuntos);
std::string lista_documentos(const std::vector<std::string>& documentos);
// Up to three documents likely to hold the prices or policies the owner or the customer talks about, for when the
// plan pass chose none; empty when neither is talked about.
std::vector<std::string> documentos_para_reclamo_de_datos(const ingeniero::Config& config, std::string_view pregunta,
                                                          std::string_view conversacion);

}  // namespace ingeniero_turno
