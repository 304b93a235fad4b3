// The fixed texts of the hand-over verdicts: the prompts, piece by piece, and the reasons the program gives itself.
// Every byte counts: the engines are asked exactly this.
#pragma once

#include <array>
#include <string_view>

namespace derivacion::textos {

// The classifier prompt, around the conditions, the history and the new message.
inline constexpr std::array<std::string_view, 5> CLASIFICADOR_ANTES{
    "Eres un analista de servicio al cliente que debe determinar si una conversación que se está llevando a cabo entre "
    "un usuario y un LLM debe ser asignada a un humano o no.\n"
    "\n",
    "Debes responder ÚNICAMENTE con un objeto JSON, sin texto antes ni después, sin bloques de código:\n"
    "{\n    \"asignar_agente\": true o false,\n    \"motivo\": \"Explicación breve y clara en lenguaje natural, como "
    "si le explicaras a un compañero de trabajo por qué esta conversación necesita (o no) atención humana. Cuando "
    "asignar_agente sea true, el motivo debe servir como mini-resumen del caso para el equipo: qué pide o reporta el "
    "cliente y qué datos concretos ya dio EN ESTA solicitud. NO uses terminología técnica, NO menciones variables, "
    "condiciones, campos del sistema ni JSON.\",\n"
    "    \"tipo_condicion\": \"queja\" | \"salud\" | \"otra\",\n    \"datos_pendientes\": [\"dato que falta\", ...],\n"
    "    \"consulta_respondible\": true o false,\n    \"evidencia\": [\"cita textual del cliente\", ...]\n"
    "}\n\n",
    "Sobre los campos adicionales:\n- tipo_condicion: clasificá la condición que se cumple (o la más cercana que se "
    "estuvo evaluando): 'queja' si es un reclamo (producto en mal estado, faltante, error de cobro, mala experiencia); "
    "'salud' si el caso involucra salud, seguridad o una urgencia médica; 'otra' para todo lo demás (pedidos, datos "
    "completos, solicitudes normales).\n"
    "- datos_pendientes: SOLO si la condición aplicable EXIGE explícitamente ciertos datos (número de orden, foto de "
    "la factura, descripción de qué pidió y qué recibió, datos personales, etc.) y el cliente todavía NO los dio EN SU "
    "SOLICITUD ACTUAL → listá en lenguaje natural cada dato que falta. Si la condición no exige datos, o ya están "
    "todos dados en esta solicitud, devolvé [].\n"
    "- consulta_respondible: true si el mensaje actual del cliente ADEMÁS contiene una consulta general o de catálogo "
    "que el asistente puede responder con sus documentos (menú, precios, opciones, horarios, información del negocio). "
    "false si el mensaje es solo la solicitud de transferencia/queja/pedido sin consulta respondible.\n"
    "- evidencia (OBLIGATORIA cuando asignar_agente sea true): CITAS TEXTUALES copiadas VERBATIM (sin parafrasear, sin "
    "corregir ortografía) de los mensajes del CLIENTE en la solicitud actual que demuestran que la condición se cumple "
    "— una cita por cada requisito explícito de la condición. Si NO podés citar textualmente alguno de los requisitos "
    "desde los mensajes del cliente de ESTA solicitud, la condición NO se cumple → asignar_agente=false y listá lo "
    "faltante en datos_pendientes. Una PREGUNTA informativa del cliente (ej. preguntar si sos humano o un bot, o cómo "
    "funciona algo) NO es una solicitud de acción y NO sirve como evidencia de 'el cliente solicita hablar con un "
    "humano'. Cuando asignar_agente sea false → evidencia: [].\n"
    "\n",
    "Tomando en cuenta que:\nasignar_agente será true si detectas que en la pregunta que hace un usuario debería ser "
    "asignada a un agente humano.\n"
    "\n",
    "¿Cuándo asignar a un humano?\nEsta conversación es parte de un sistema de LLM donde este se encarga de responder "
    "a usuarios con base en documentos y en mensajes predefinidos, por lo que esos casos están cubiertos por el LLM. "
    "Sin embargo, hay casos en los que sí debes asignarlo a un humano, que son explícitamente indicados por una "
    "empresa. Los casos de asignación debes hacerlo cuando sea EVIDENTE que corresponde a una de las siguientes "
    "situaciones o condiciones que te daré. Tiene que ser un 100% estas condiciones y no interpretaciones tuyas o "
    "razones subjetivas o cercanas, siempre tienen que ser exactamente estas condiciones explícita y literalmente: "
    "'''\n"};
// Closes the ''' fence that the last piece of CLASIFICADOR_ANTES opens, so the conditions stand
// alone between two fence lines. The two sample answers here carry only asignar_agente and motivo,
// while the full shape is listed further up in the prompt. interpretar copes with either: an
// answer in the short form gets tipo_condicion "otra" and empty lists. Renaming a key here means
// renaming it in the full shape, in interpretar and in clasificar_con too, since an answer without
// a boolean asignar_agente is treated as no verdict.
inline constexpr std::string_view CLASIFICADOR_TRAS_CONDICIONES =
    "\n'''\n\nEn caso de que sea una consulta normal de algo que esté preguntando al agente o un saludo debes "
    "responder {\"asignar_agente\": false, \"motivo\": \"...\"},\n"
    "Unicamente si se cumplen cualquiera de los 'casos o condiciones' mencionados anteriormente debes responder "
    "{\"asignar_agente\": true, \"motivo\": \"...\"}\n"
    "\n";
// The date form named in the episodic rule is the one prefijo_de_hora writes, so both must change
// together. The complaint rule has a twin in clasificar_con, which refuses a "queja" with pending
// data even if the engine says true. Empty conditions are settled by the second piece, as
// clasificar_con asks the engine in that case too. The last piece opens the fence for the history.
// Pieces are joined with nothing between them, so each carries its own line ends; the array size
// must follow their number, as a missing piece would be an empty text without a compile error.
inline constexpr std::array<std::string_view, 3> CLASIFICADOR_ANTES_DEL_HISTORIAL{
    "REGLA ANTI-FALSO-POSITIVO (CRÍTICA — leela antes de decidir):\n"
    "Solo asigná a un humano si la condición se cumple de forma INEQUÍVOCA y COMPLETA, incluyendo TODOS sus "
    "pre-requisitos explícitos. En particular:\n"
    "- NUNCA asignes por preguntas GENERALES, HIPOTÉTICAS o de CATÁLOGO sobre opciones, menús, productos, precios, "
    "disponibilidad, zonas, horarios o TIEMPOS de entrega — AUNQUE mencionen una fecha o palabras como \"mañana\", "
    "\"hoy\", \"el lunes\". Esas preguntas las responde el agente, NO un humano.\n"
    "- Si una condición exige que el cliente \"YA realizó un pedido\", \"ya proporcionó X\" (sus datos completos, "
    "foto, descripción, número de pedido, etc.), y eso NO consta EXPLÍCITAMENTE en la conversación, la condición NO se "
    "cumple → asignar_agente=false.\n"
    "- REGLA EPISÓDICA (evaluá la SOLICITUD ACTUAL, no la historia): las condiciones se cumplen con lo que el cliente "
    "hace o entrega EN SU SOLICITUD ACTUAL (la nueva pregunta y los mensajes recientes de este mismo episodio). La "
    "SOLICITUD ACTUAL es la unidad completa del pedido en curso: incluye el mensaje nuevo del cliente Y los mensajes "
    "recientes del mismo episodio — en particular, si el asistente le acaba de PEDIR un dato y el cliente responde "
    "solo con ese dato (ej. responde únicamente con su correo o su número de orden), ese dato SÍ es parte de la "
    "solicitud actual y puede completar una condición. Los mensajes del histórico traen su fecha [YYYY-MM-DD HH:MM]: "
    "usala para distinguir el episodio actual de solicitudes anteriores. Hechos de una solicitud ANTERIOR ya atendida "
    "NO satisfacen una condición hoy — por ejemplo: datos personales entregados días atrás para un pedido anterior que "
    "ya fue procesado o atendido por un humano NO cuentan como \"proporcionó sus datos\" para el pedido nuevo de hoy. "
    "Señales de que aquel episodio ya cerró: un humano atendió la conversación después de esos datos, el pedido ya se "
    "procesó o pagó, o pasaron días y el cliente inicia una solicitud nueva (\"quiero hacer un pedido\", \"quiero "
    "pedir para la próxima semana\"). En esos casos asignar_agente=false: el agente debe primero identificar qué "
    "necesita el cliente HOY y recorrer su flujo (capturar o confirmar datos) antes de que corresponda transferir.\n"
    "- REGLA DE QUEJAS (empatía y datos antes de transferir): si la condición aplicable es de quejas/reclamos y exige "
    "datos que el cliente aún NO dio en esta solicitud, respondé asignar_agente=false con esos datos en "
    "datos_pendientes. EXCEPCIÓN ABSOLUTA: si el caso involucra salud o seguridad (tipo_condicion='salud'), "
    "asignar_agente=true INMEDIATO aunque falten datos.\n"
    "- Ante la MÍNIMA duda entre una consulta general y una condición de asignación, SIEMPRE elegí "
    "asignar_agente=false (que responda el agente).\n"
    "Ejemplos que NO se asignan (asignar_agente=false): \"¿qué opciones tienen para entrega mañana?\", \"¿hacen "
    "entregas el lunes?\", \"¿cuánto tarda el envío?\", \"¿qué hay en el menú?\", \"¿cuánto cuesta el pack?\".\n"
    "\n",
    "Si las condiciones estan vacias, es decir que no hay texto debes responder {\"asignar_agente\": false, "
    "\"motivo\": \"...\"}\n"
    "\n",
    "Este es el historico de la conversacion: (usalo para tener un mayor contexto, pero debes tomar la decision en "
    "base a la nueva pregunta del usuario): '''\n"};
// Closes the history's fence and opens the one for the new message. The leading line break is
// needed because historial_recortado puts none after its last entry. With no history the two
// fences simply enclose an empty line. The new message comes after the history, and the text
// before it asks the engine to decide on that message and use the history as context.
inline constexpr std::string_view CLASIFICADOR_TRAS_HISTORIAL = "\n'''\n\nEsta es la nueva pregunta del usuario: '''\n";
// Ends the prompt by closing the fence around the new message. The message is appended as it came,
// so the line break in front puts the closing marks on a line of their own even when the message
// has none at its end.
inline constexpr std::string_view CLASIFICADOR_FIN = "\n'''\n";

// The audit prompt, around the reason, the history and the new message.
inline constexpr std::string_view AUDITORIA_INICIO =
    "Sos un auditor de decisiones de servicio al cliente. Un clasificador decidió transferir una conversación a un "
    "humano con este MOTIVO:\n"
    "'''\n";
// Closes the fence around the reason and opens the one for the history. What stands before it is
// the classifier's own motivo, trimmed by interpretar, and it may be empty when the engine gave
// none. The date form promised here is again that of prefijo_de_hora; an entry whose stored time
// cannot be cut goes out without a date.
inline constexpr std::string_view AUDITORIA_TRAS_MOTIVO =
    "\n'''\n\nEstos son los mensajes RECIENTES de la conversación (cada uno con su fecha [YYYY-MM-DD HH:MM]):\n"
    "'''\n";
// Closes the history's fence and opens the one for the message that led to the decision.
// clasificar_con passes the same new message to both prompts, so the auditor judges the very text
// the classifier saw, but beside a shorter history of at most 14 entries.
inline constexpr std::string_view AUDITORIA_TRAS_HISTORIAL =
    "\n'''\n\nEl mensaje ACTUAL del cliente (el que disparó la decisión) es:\n"
    "'''\n";
// Closes the last fence and sets the answer's shape. clasificar_con reads only consistente, which
// must be a JSON boolean; razon is not read, and on a refusal the customer's case gets
// SOLICITUD_ANTERIOR as its motivo. The rule that doubt means true agrees with the code, where
// anything but an explicit false keeps the hand-over. For example, {"consistente": false, "razon":
// "..."} refuses it, while {"consistente": "false"} does not. The notion of a current episode
// matches the episodic rule of the classifier prompt; if the two drift apart, the audit would
// refuse cases the classifier was told to accept.
inline constexpr std::string_view AUDITORIA_FIN =
    "\n'''\n\nTu tarea: verificar que el MOTIVO se sustente en la solicitud EN CURSO del cliente — lo que el cliente "
    "hace o entrega AHORA (su mensaje actual y los mensajes recientes de este mismo episodio, incluyendo datos que "
    "entrega en respuesta a algo que el asistente le acaba de pedir).\n"
    "\nEl motivo es INCONSISTENTE solo si afirma como actuales hechos que en realidad pertenecen a una solicitud "
    "ANTERIOR ya atendida (ej: dice \"el cliente ya proporcionó sus datos\" pero esos datos fueron entregados días "
    "atrás para otro pedido ya procesado, y en la solicitud de hoy no los volvió a dar ni el asistente se los pidió).\n"
    "\nRespondé SOLO en JSON, sin texto antes ni después, sin bloques de código:\n"
    "{\"consistente\": true|false, \"razon\": \"explicación breve en lenguaje natural\"}\n"
    "\nReglas:\n- consistente=true si el motivo refleja lo que pasó en la solicitud actual, aunque esté redactado de "
    "forma imprecisa.\n"
    "- consistente=true TAMBIÉN si el cliente entregó AHORA (hoy, en los mensajes recientes) lo que el motivo menciona "
    "— incluso si además existía en el pasado.\n"
    "- consistente=false SOLO si el sustento del motivo son hechos claramente históricos (otro día, otra solicitud ya "
    "cerrada) presentados como actuales.\n"
    "- Ante la MÍNIMA duda → consistente=true.\n";

// The did-it-answer prompt, around the history, the customer's message and the reply.
inline constexpr std::string_view RESPONDIO_INICIO =
    "Sos un analista de servicio al cliente. Un asistente automático respondió a un cliente. Tu tarea: determinar si "
    "el asistente REALMENTE atendió la consulta del cliente con información útil, o si NO pudo responder (esquivó, "
    "dijo que no tiene el dato, que no puede ayudar con eso, o derivó a otra persona/canal por no poder resolver).\n"
    "\nRespondé SOLO en JSON, sin texto antes ni después, sin bloques de código:\n"
    "{\"respondio\": true|false, \"motivo\": \"explicación breve en lenguaje natural, sin tecnicismos\"}\n"
    "\nReglas:\n- respondio=true si el asistente dio una respuesta con contenido que atiende lo que el cliente pidió.\n"
    "- respondio=true TAMBIÉN si el mensaje del cliente es un saludo, un agradecimiento, una despedida o charla casual "
    "(no hay información que buscar).\n"
    "- respondio=true TAMBIÉN si el asistente está avanzando la conversación pidiendo un dato necesario para poder "
    "ayudar (ej: \"¿me das tu número de pedido?\").\n"
    "- respondio=false SOLO si el asistente claramente NO pudo dar la información pedida: dijo que no la tiene, que no "
    "la encuentra, que no puede ayudar con eso, o derivó a otra persona/canal por no poder resolver.\n"
    "- respondio=false TAMBIÉN si el cliente pregunta por SU pedido, orden, plan o cuenta y el asistente responde que "
    "no tiene acceso o lo remite a la web/otro canal — AUNQUE agregue otra información adicional no pedida: esa "
    "información extra no atiende la consulta.\n"
    "- Ante la mínima duda, respondé respondio=true.\n\nHistorial reciente:\n"
    "'''\n";
// Closes the fence that RESPONDIO_INICIO opens for the history and opens the one for the
// customer's last message. The order is fixed by these labels: history, message, reply.
inline constexpr std::string_view RESPONDIO_TRAS_HISTORIAL = "\n'''\n\nÚltimo mensaje del cliente:\n'''\n";
// Closes the customer's message and opens the fence for the assistant's reply, the text that the
// rules above ask the engine to judge. Swapping message and reply would put each under the other's
// label.
inline constexpr std::string_view RESPONDIO_TRAS_MENSAJE = "\n'''\n\nRespuesta del asistente:\n'''\n";
// Closes the fence around the reply. The bytes equal those of CLASIFICADOR_FIN, yet each prompt
// has its own constant, so changing the end of one leaves the other as it is.
inline constexpr std::string_view RESPONDIO_FIN = "\n'''\n";

// The program's own reasons.
inline constexpr std::string_view SIN_VEREDICTO =
    "No se pudieron comprobar las condiciones de atención; la conversación necesita revisión de una persona.";
// Takes the place of the engine's motivo in rechazar_por_consistencia. It tells both what the
// agent should do next and, in brackets, why the condition did not count.
inline constexpr std::string_view SOLICITUD_ANTERIOR =
    "El agente debe primero identificar y recorrer la solicitud actual del cliente (la condición se estaba "
    "cumpliendo con hechos de una solicitud anterior).";
// Starts with a Markdown heading, so it reads as a section of its own inside the turn's prompt. It
// must end in a colon and a space, because hint_de_queja puts the missing data straight after it:
// "lo que falta: foto de la factura; número de orden".
inline constexpr std::string_view QUEJA_ANTES =
    "## Queja en curso — instrucción del sistema para ESTE turno\nEl cliente está presentando una queja o reclamo y "
    "todavía faltan datos para escalarla al equipo. Seguí el flujo de quejas de tu Customer Journey: mostrá empatía "
    "genuina primero y pedí de forma concreta y amable lo que falta: ";
// Starts with the full stop that ends the sentence begun in QUEJA_ANTES, so the data between them
// must not bring one. The hand-over announced here follows from the complaint gate: once a verdict
// comes with no datos_pendientes, that gate no longer refuses, though the quote check and the
// audit still apply. This is also why the agent is told not to claim that the case was already
// passed on.
inline constexpr std::string_view QUEJA_DESPUES =
    ". NO digas que ya lo escalaste ni prometas seguimiento, y no nombres áreas o personas internas del negocio. "
    "Cuando el cliente dé los datos, el sistema hará el pase al equipo automáticamente.";
// A noun phrase in lower case without a full stop, because it takes the place of the data list in
// the middle of the sentence: "lo que falta: los datos que exige tu flujo de quejas. NO digas…".
inline constexpr std::string_view QUEJA_SIN_DATOS = "los datos que exige tu flujo de quejas";
// The count of omitted entries is written between this text and the next: 50 entries under a limit
// of 40 give "(… 10 mensajes anteriores omitidos …)".
inline constexpr std::string_view OMITIDOS_ANTES = "(… ";
// Brings its own line break, since historial_recortado adds one only from the second quoted entry
// on; without it the first entry would share the line with the count.
inline constexpr std::string_view OMITIDOS_DESPUES = " mensajes anteriores omitidos …)\n";

// The did-it-answer verdict's fixed reasons.
inline constexpr std::string_view VACIA = "El agente no pudo generar una respuesta para la consulta del cliente.";
// Worded as a finished sentence in plain language, the same manner that RESPONDIO_INICIO asks of
// the engine's motivo.
inline constexpr std::string_view PROMETE_TRASPASO =
    "El asistente indicó que pasaría la consulta al equipo de servicio al cliente.";
// Words the case that RESPONDIO_INICIO lists as unanswered even when the reply adds other
// information: a question about the customer's own order or plan that the assistant has no access
// to.
inline constexpr std::string_view SIN_ACCESO =
    "El cliente consulta por su pedido o plan y el asistente no puede acceder a esa información.";
// Corresponds to the prompt's rule for a reply that says the information is not there or cannot be
// found.
inline constexpr std::string_view NO_ENCONTRO = "El agente no encontró la información solicitada en sus documentos.";

}  // namespace derivacion::textos
