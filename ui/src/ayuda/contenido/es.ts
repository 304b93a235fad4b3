import type { ContenidoAyuda } from "./tipos";

export const es: ContenidoAyuda = {
  titulo: "Ayuda de Tirsa Dulvo",
  introduccion:
    "Un curso corto para dejar al agente contestando, las soluciones a los problemas más comunes y las respuestas a lo que más se pregunta.",
  duracion: "Curso básico, aproximadamente 25 minutos",
  interfaz: {
    contenido: "Contenido del curso",
    progreso: "Tu avance",
    leccion: "Lección",
    anterior: "Anterior",
    siguiente: "Siguiente",
    marcar: "Marcar como completada",
    completada: "Completada: desmarcar",
    resultado: "Cómo sabés que salió bien",
    consejo: "Consejo",
    ejemplo: "Ejemplo",
    situacion: "La situación",
    comoTermina: "Cómo termina",
    antes: "Antes",
    ahora: "Con Tirsa Dulvo",
    glosario: "Glosario",
    glosarioIntro: "Las palabras que vas a ver en la app y lo que quieren decir.",
    cursoCompleto: "¡Terminaste el curso! Ya conocés todo lo necesario para trabajar con tu agente.",
    buscar: "Buscar en la ayuda",
    buscarEjemplo: "Por ejemplo: WhatsApp, documento, correo",
    limpiarBusqueda: "Limpiar la búsqueda",
    sinResultados: "No encontramos nada con esas palabras. Probá con otra.",
    resultados: "Resultados",
    secciones: {
      curso: "Curso",
      problemas: "Problemas",
      preguntas: "Preguntas",
      atajos: "Atajos",
      glosario: "Glosario",
      acerca: "Acerca de",
    },
    problemasIntro: "Buscá lo que ves y seguí los pasos en orden: casi siempre se resuelve en el primero o el segundo.",
    causa: "Por qué pasa",
    queHacer: "Qué hacer",
    preguntasIntro: "Lo que más nos preguntan los negocios que usan Tirsa Dulvo.",
    atajosIntro: "Las teclas que te ahorran clics.",
    atajoTeclas: "Teclas",
    atajoHace: "Qué hace",
    atajoDonde: "Dónde",
    acercaIntro: "Tirsa Dulvo contesta a tus clientes con un agente de IA que corre en esta computadora.",
    versionInstalada: "Versión instalada",
    actualizaciones:
      "La app busca actualizaciones al abrirse y te avisa cuando hay una nueva. También podés buscarla ahora.",
    buscarActualizaciones: "Buscar actualizaciones",
    limites: "Lo que todavía no hace",
    avisarError: "Avisar un error o pedir una mejora",
    avisarErrorNota: "Tu mensaje llega directo al equipo que hace Tirsa Dulvo. Contanos qué hiciste y qué viste.",
    tipoResultado: {
      leccion: "Lección",
      problema: "Problema",
      pregunta: "Pregunta",
      atajo: "Atajo",
      termino: "Término",
    },
  },
  comparacion: {
    antes:
      "Contestabas cada mensaje a mano, repetías los mismos precios y horarios todo el día y los mensajes de la noche esperaban hasta la mañana.",
    ahora:
      "El agente contesta al momento con la información de tu negocio, te pasa las conversaciones que necesitan a una persona y vos revisás todo desde una sola bandeja.",
  },
  lecciones: [
    {
      id: "primeros-pasos",
      titulo: "Prepará la base en seis pasos",
      resumen:
        "La guía «Activa tu agente» te lleva por los pasos que hacen falta para que el agente conteste: la instalación, tu cuenta, los canales, los documentos, el agente y el motor de IA.",
      pasos: [
        "Abrí «Agentes» en la barra de arriba: ahí está la guía con el porcentaje de avance.",
        "Abrí cada paso pendiente y completalo; la guía revisa sola lo que ya está hecho.",
        "Si un paso dice que no se pudo comprobar, volvé a intentarlo en unos minutos: no significa que esté mal.",
        "Cuando los seis pasos están hechos, la guía te invita a probar al agente.",
      ],
      resultado: "La guía muestra 100 % y se abren «Operación», «Probar» y «Orvia».",
      consejo: "No hace falta hacerlo todo de una vez: la guía recuerda el paso en el que quedaste.",
    },
    {
      id: "canales",
      titulo: "Conectá los lugares donde te escriben",
      resumen:
        "El agente contesta por WhatsApp y, con tu cuenta de Tirsa, también por Facebook, Instagram, TikTok y el chat de tu sitio.",
      pasos: [
        "En la guía, abrí el paso de los canales y elegí WhatsApp.",
        "En el teléfono del negocio, abrí WhatsApp, andá a Dispositivos vinculados y escaneá el código que muestra la app.",
        "Para las redes, conectá tu cuenta de Tirsa y seguí los pasos de cada red.",
        "Fijate en la barra de arriba: el indicador de WhatsApp queda en verde cuando está conectado.",
      ],
      resultado: "Un mensaje de prueba desde otro teléfono aparece en «Operación».",
      consejo: "Usá un número que puedas perder: la conexión a WhatsApp no es oficial.",
    },
    {
      id: "ensenar",
      titulo: "Enseñale cómo trabaja tu negocio",
      resumen:
        "El agente contesta con lo que le das: el contexto del negocio, el recorrido del cliente y tus documentos.",
      pasos: [
        "En la Configuración, sección General, escribí en pocas líneas qué vendés, a quién y cómo.",
        "En Customer Journey, contá cómo avanza una venta, desde la primera consulta hasta el pago.",
        "En Documentos, subí tus listas de precios, políticas y preguntas frecuentes.",
        "Esperá a que cada documento diga que está listo antes de probar.",
      ],
      resultado: "Al preguntarle un precio en «Probar», el agente contesta con el de tu documento.",
      ejemplo: {
        titulo: "Una panadería",
        situacion: "Un cliente pregunta a las once de la noche si hacen tortas sin gluten.",
        resultado: "El agente contesta con los sabores y precios de la lista subida y ofrece tomar el pedido.",
      },
    },
    {
      id: "habilidades",
      titulo: "Configurá las Habilidades del agente",
      resumen:
        "Las Habilidades son tareas que el agente sabe hacer además de conversar, como agendar o enviar archivos.",
      pasos: [
        "En la Configuración, abrí Habilidades.",
        "Encendé solo las que tu negocio usa y completá lo que cada una pide.",
        "Para enviar archivos, agregalos en Archivos para enviar con una descripción clara.",
        "Guardá y probá cada Habilidad en «Probar».",
      ],
      resultado: "En «Probar», al pedir un turno o un catálogo, el agente usa la Habilidad.",
      consejo: "Menos Habilidades bien configuradas funcionan mejor que muchas a medias.",
    },
    {
      id: "traspasos",
      titulo: "Decidí cuándo entra una persona",
      resumen:
        "Hay conversaciones que necesitan a alguien de tu equipo: un reclamo, una venta grande o una duda que el agente no puede resolver.",
      pasos: [
        "En la Configuración, abrí la sección de mensajes y escribí cuándo el agente tiene que pasar la conversación.",
        "Indicá el número de WhatsApp o el correo donde querés recibir el aviso.",
        "Guardá los cambios.",
      ],
      resultado: "Cuando pasa a una persona, recibís el aviso y la conversación queda marcada en la bandeja.",
      ejemplo: {
        titulo: "Un reclamo",
        situacion: "Un cliente escribe que su pedido llegó roto.",
        resultado: "El agente le pide disculpas, le avisa que lo atiende una persona y te llega el aviso.",
      },
    },
    {
      id: "operacion",
      titulo: "Atendé el trabajo del día a día",
      resumen:
        "«Operación» es la bandeja donde ves todas las conversaciones, las del agente y las que esperan a una persona.",
      pasos: [
        "Abrí «Operación»; con Ctrl + F buscás una conversación.",
        "Usá los filtros para ver solo las que esperan respuesta.",
        "Abrí una conversación para leerla entera y ver por qué el agente contestó lo que contestó.",
        "Para contestar vos, intervení: el agente deja de contestar en esa conversación.",
      ],
      resultado: "Sabés en cada momento qué conversaciones esperan y quién las atiende.",
    },
    {
      id: "escribir",
      titulo: "Escribí como en WhatsApp",
      resumen: "La barra de escribir funciona como la de WhatsApp, con algunas ayudas más.",
      pasos: [
        "Enter envía y Shift + Enter hace un salto de línea.",
        "Escribí / al principio para usar tus respuestas rápidas.",
        "Usá el botón de emojis, adjuntá archivos o grabá una nota de voz.",
        "Lo que dejás escrito sin enviar queda guardado como borrador.",
      ],
      resultado: "Contestás más rápido y con los mismos textos de siempre.",
      consejo: "Guardá como respuesta rápida lo que escribís más de tres veces por semana.",
    },
    {
      id: "probar-resolver",
      titulo: "Probá, ajustá y mejorá al agente",
      resumen:
        "En «Probar» conversás con el agente como si fueras un cliente, sin que nada salga a tus clientes reales.",
      pasos: [
        "Abrí «Probar» y hacé las preguntas que más te hacen.",
        "Si una respuesta no te gusta, corregí el documento o las instrucciones y volvé a probar.",
        "Usá el Ingeniero del agente para pedir cambios en palabras simples.",
        "En la bandeja, usá «¿Te ayudo?» sobre una respuesta real para mejorarla.",
      ],
      resultado: "Las respuestas de prueba dicen lo que vos dirías.",
      ejemplo: {
        titulo: "Un precio viejo",
        situacion: "En «Probar» el agente da el precio del año pasado.",
        resultado: "Subís la lista nueva, borrás la vieja y la siguiente prueba da el precio correcto.",
      },
    },
    {
      id: "reportes",
      titulo: "Preguntale a Orvia y recibí reportes",
      resumen:
        "Orvia es tu analista: responde preguntas sobre tus conversaciones y clientes con los datos de esta computadora.",
      pasos: [
        "Abrí «Orvia» y preguntá, por ejemplo, cuántos mensajes recibiste esta semana.",
        "Para recibir un resumen fijo, creá un reporte programado debajo del chat.",
        "Elegí cuándo sale y a qué correo o WhatsApp llega; para el correo, configurá antes el correo de avisos.",
        "Usá «Enviar ahora» para ver cómo queda.",
      ],
      resultado: "El reporte llega a la hora elegida mientras la app está abierta.",
    },
  ],
  problemas: [
    {
      id: "ia-no-contesta",
      sintoma: "Llegan mensajes y el agente no contesta",
      causa:
        "Las respuestas automáticas están apagadas, el agente no tiene motor de IA disponible o la conversación está en manos de una persona.",
      pasos: [
        "Mirá el indicador de IA en la barra de arriba: si está apagado, encendé las respuestas automáticas.",
        "Abrí «Agentes» y revisá el paso del motor: ChatGPT o Claude tienen que estar instalados y con la sesión iniciada.",
        "Abrí la conversación: si dice que la atiende una persona, devolvésela al agente.",
      ],
    },
    {
      id: "whatsapp-desconectado",
      sintoma: "WhatsApp dejó de recibir mensajes",
      causa: "El teléfono cerró la sesión vinculada o estuvo mucho tiempo sin conexión.",
      pasos: [
        "Revisá que el teléfono del negocio tenga internet y WhatsApp abierto.",
        "En el teléfono, andá a Dispositivos vinculados y fijate si la computadora sigue en la lista.",
        "Si no está, abrí el paso de los canales en «Agentes» y volvé a escanear el código.",
      ],
    },
    {
      id: "qr-no-aparece",
      sintoma: "El código para vincular WhatsApp no aparece o venció",
      causa: "El código dura poco tiempo y se renueva; sin internet no se puede generar.",
      pasos: [
        "Revisá la conexión a internet de la computadora.",
        "Cerrá el paso de los canales y volvé a abrirlo para pedir un código nuevo.",
        "Escanealo apenas aparece, desde Dispositivos vinculados en el teléfono.",
      ],
    },
    {
      id: "propio-numero",
      sintoma: "Le escribí al WhatsApp del negocio y no pasó nada",
      causa:
        "Si escribís desde el mismo número que está vinculado, WhatsApp lo toma como un mensaje tuyo y no como de un cliente.",
      pasos: ["Probá desde otro teléfono con otro número.", "Para probar sin otro teléfono, usá «Probar»."],
    },
    {
      id: "redes-no-llegan",
      sintoma: "No llegan mensajes de Facebook, Instagram o del chat del sitio",
      causa: "Esos canales pasan por tu cuenta de Tirsa: la sesión venció o la página no quedó conectada.",
      pasos: [
        "En la Configuración, abrí «Conexión con Tirsa» y revisá que la cuenta esté conectada.",
        "Volvé a conectar la red desde la guía «Agentes».",
        "Para el chat del sitio, revisá que el código siga pegado en tu página.",
      ],
    },
    {
      id: "documento-trabado",
      sintoma: "Un documento quedó en «En preparación» o «Falló»",
      causa: "El archivo está dañado, protegido con contraseña o es una imagen difícil de leer.",
      pasos: [
        "Esperá unos minutos: los documentos largos tardan.",
        "Si falló, abrí el archivo en la computadora y revisá que se lea bien.",
        "Borralo y subilo otra vez, mejor como PDF con texto o como texto simple.",
      ],
    },
    {
      id: "respuesta-desactualizada",
      sintoma: "El agente contesta con un precio o una política vieja",
      causa: "Sigue cargado un documento viejo o las instrucciones tienen el dato anterior.",
      pasos: [
        "En Documentos, borrá la versión vieja y subí la nueva.",
        "Revisá el contexto del negocio y el Customer Journey por datos viejos.",
        "Probá la misma pregunta en «Probar».",
      ],
    },
    {
      id: "correo-no-sale",
      sintoma: "Los avisos o los reportes no llegan por correo",
      causa: "El correo de avisos no está configurado, la contraseña cambió o los mensajes quedan en spam.",
      pasos: [
        "En la Configuración, abrí «Correo de avisos» y usá el botón de prueba.",
        "Si tu proveedor lo pide, usá una contraseña de aplicación en lugar de la normal.",
        "Buscá los mensajes en la carpeta de spam y marcalos como deseados.",
      ],
    },
    {
      id: "nota-voz-microfono",
      sintoma: "No puedo grabar una nota de voz",
      causa: "La computadora no tiene micrófono disponible o el sistema no le da permiso a la app.",
      pasos: [
        "Revisá en la configuración de sonido del sistema que el micrófono esté conectado y no silenciado.",
        "Cerrá otros programas que estén usando el micrófono.",
        "Volvé a abrir la app y probá otra vez.",
      ],
    },
    {
      id: "actualizacion-falla",
      sintoma: "La actualización no termina",
      causa: "Se cortó la descarga o no hay espacio suficiente en el disco.",
      pasos: [
        "Revisá la conexión a internet y el espacio libre en el disco.",
        "Cerrá la app y volvé a abrirla: la actualización se vuelve a ofrecer.",
        "Si sigue fallando, avisanos desde «Feedback».",
      ],
    },
    {
      id: "cerrar-app",
      sintoma: "Cerré la app y los clientes quedaron sin respuesta",
      causa: "El agente corre en esta computadora: con la app cerrada nadie contesta.",
      pasos: [
        "Abrí la app otra vez: los mensajes pendientes se contestan al volver.",
        "En la Configuración, sección de esta computadora, activá que la app se abra al iniciar la sesión.",
        "Evitá que la computadora se suspenda en horario de atención.",
      ],
    },
    {
      id: "lento",
      sintoma: "La app va lenta o la computadora se calienta",
      causa: "Preparar documentos grandes y contestar muchas conversaciones a la vez usa mucho la computadora.",
      pasos: [
        "Esperá a que terminen de prepararse los documentos nuevos.",
        "Cerrá programas que no uses mientras atendés.",
        "Si no mejora, avisanos desde «Feedback» con lo que estabas haciendo.",
      ],
    },
  ],
  preguntas: [
    {
      id: "gratis",
      pregunta: "¿Cuánto cuesta Tirsa Dulvo?",
      respuesta:
        "La app no se paga. Lo que sí pagás es tu suscripción a ChatGPT o a Claude, el motor de IA que usa el agente.",
    },
    {
      id: "un-agente",
      pregunta: "¿Puedo tener más de un agente o más de un número?",
      respuesta: "No: un solo agente y un solo WhatsApp por computadora. Para más, está Tirsa Desk.",
    },
    {
      id: "donde-datos",
      pregunta: "¿Dónde quedan mis datos y mis conversaciones?",
      respuesta:
        "En esta computadora, en un archivo cifrado. La llave se guarda en el llavero del sistema, no junto al archivo.",
    },
    {
      id: "app-cerrada",
      pregunta: "¿Contesta si cierro la app o apago la computadora?",
      respuesta:
        "No. El agente solo contesta con la app abierta; lo que llega mientras tanto se contesta al volver a abrirla.",
    },
    {
      id: "otra-computadora",
      pregunta: "¿Puedo usarla en dos computadoras a la vez?",
      respuesta: "No con el mismo WhatsApp: el número queda vinculado a una computadora y los datos viven en ella.",
    },
    {
      id: "que-ve-ia",
      pregunta: "¿Qué información ve ChatGPT o Claude?",
      respuesta:
        "Lo necesario para contestar: la conversación, las instrucciones del agente y las partes de tus documentos que sirven para esa respuesta.",
    },
    {
      id: "parar-todo",
      pregunta: "¿Cómo detengo al agente de inmediato?",
      respuesta:
        "Apagá las respuestas automáticas con el indicador de IA de la barra de arriba. Vuelven cuando lo encendés.",
    },
    {
      id: "persona-vuelve",
      pregunta: "Pasé una conversación a una persona. ¿Vuelve sola al agente?",
      respuesta: "No. Queda con la persona hasta que la devolvés al agente desde la conversación.",
    },
    {
      id: "idioma-tema",
      pregunta: "¿Cómo cambio el idioma o el tema oscuro?",
      respuesta: "Con los botones de idioma y de tema de la barra de arriba. La app recuerda tu elección.",
    },
    {
      id: "imagenes-audio-cliente",
      pregunta: "¿El agente entiende las fotos y los audios que mandan los clientes?",
      respuesta: "Todavía no: contesta texto. Cuando llega una foto o un audio, conviene que lo mire una persona.",
    },
    {
      id: "windows-mac",
      pregunta: "¿Funciona en Windows y en Mac?",
      respuesta: "Esta versión es para Linux. Consultá en el sitio de Tirsa por las otras computadoras.",
    },
    {
      id: "avisar-error",
      pregunta: "Encontré un error. ¿A quién le aviso?",
      respuesta: "Desde «Feedback», en la barra de arriba: el mensaje llega directo al equipo que hace la app.",
    },
  ],
  atajos: [
    {
      teclas: ["Enter"],
      hace: "Envía el mensaje",
      donde: "Barra de escribir, «Probar», «Orvia» y el ingeniero",
    },
    { teclas: ["Shift", "Enter"], hace: "Salto de línea sin enviar", donde: "Barra de escribir y «Probar»" },
    { teclas: ["/"], hace: "Abre las respuestas rápidas", donde: "Barra de escribir, al principio del texto" },
    {
      teclas: ["↑ ↓"],
      hace: "Recorre las respuestas rápidas y los resultados",
      donde: "Lista de respuestas rápidas abierta",
    },
    {
      teclas: ["↑ ↓"],
      hace: "Pasa a la conversación o al mensaje de arriba o de abajo; Inicio y Fin van al primero y al último",
      donde: "Lista de conversaciones y mensajes del chat",
    },
    {
      teclas: ["Esc"],
      hace: "Cierra la ventana, el menú o la lista abierta",
      donde: "Configuración, ventanas emergentes, emojis, filtros",
    },
    {
      teclas: ["Esc"],
      hace: "Limpia la búsqueda; con la búsqueda vacía cierra la ventana",
      donde: "Esta ayuda",
    },
    { teclas: ["Tab"], hace: "Pasa al siguiente botón o campo", donde: "Toda la app" },
    {
      teclas: ["← →"],
      hace: "Cambia de pestaña",
      donde: "Pestañas de la bandeja, de esta ayuda y del ingeniero, y los botones de cada conversación de la lista",
    },
    {
      teclas: ["Mod", "F"],
      hace: "Abre la búsqueda de las conversaciones",
      donde: "«Operación», con la bandeja a la vista",
    },
    { teclas: ["Mod", ","], hace: "Abre la Configuración", donde: "Toda la app" },
    { teclas: ["F1"], hace: "Abre esta ayuda", donde: "Toda la app" },
    { teclas: ["Mod", "+"], hace: "Agranda el texto (se acuerda al volver a abrir)", donde: "Toda la app" },
    { teclas: ["Mod", "-"], hace: "Achica el texto", donde: "Toda la app" },
    { teclas: ["Mod", "0"], hace: "Vuelve al tamaño real del texto", donde: "Toda la app" },
  ],
  limites: [
    "El agente solo responde con la app abierta. Si cerrás Tirsa Dulvo o la computadora se apaga, los mensajes quedan sin contestar hasta que la vuelvas a abrir.",
    "La conexión a WhatsApp usa un canal no oficial. WhatsApp puede bloquear el número: usá un número que puedas perder.",
    "Un solo agente y un solo WhatsApp por computadora. Para más, Tirsa Desk.",
    "El agente contesta texto: todavía no interpreta las fotos ni los audios de los clientes.",
    "Las notas de voz salen solo por WhatsApp.",
  ],
  glosario: [
    { termino: "Agente", explicacion: "El asistente de IA que contesta a tus clientes en nombre de tu negocio." },
    {
      termino: "Respuestas automáticas (IA)",
      explicacion: "El interruptor que deja contestar al agente. Apagado, nadie contesta solo.",
    },
    {
      termino: "Canal",
      explicacion: "Un lugar por donde te escriben: WhatsApp, Facebook, Instagram, TikTok o tu sitio.",
    },
    { termino: "Conversación", explicacion: "Todos los mensajes con un cliente en un canal." },
    {
      termino: "Intervenir",
      explicacion: "Tomar una conversación para contestar vos; el agente deja de contestar en ella.",
    },
    {
      termino: "Documento",
      explicacion: "Un archivo tuyo (precios, políticas, catálogo) del que el agente saca las respuestas.",
    },
    {
      termino: "Customer Journey",
      explicacion: "Los pasos que sigue un cliente desde la primera consulta hasta la compra.",
    },
    {
      termino: "Pasar a un humano",
      explicacion: "Cuando el agente deja la conversación a una persona de tu equipo y te avisa.",
    },
    { termino: "Seguimiento", explicacion: "Un mensaje que el agente manda solo a un cliente que dejó de contestar." },
    {
      termino: "Habilidad",
      explicacion: "Una tarea extra que el agente sabe hacer, como agendar o enviar un archivo.",
    },
    {
      termino: "Respuesta rápida",
      explicacion: "Un texto guardado que insertás escribiendo / en la barra de escribir.",
    },
    { termino: "Etiqueta", explicacion: "Una marca de color para ordenar conversaciones y contactos." },
    { termino: "Análisis del agente", explicacion: "La explicación de por qué el agente contestó lo que contestó." },
    {
      termino: "Ingeniero del agente",
      explicacion:
        "Un asistente que cambia la configuración del agente a partir de lo que le pedís en palabras simples.",
    },
    {
      termino: "Orvia",
      explicacion: "La analista que responde preguntas sobre tu actividad y manda reportes programados.",
    },
    {
      termino: "Conexión con Tirsa",
      explicacion: "Tu cuenta en la nube de Tirsa, necesaria para las redes sociales y el chat del sitio.",
    },
  ],
};
