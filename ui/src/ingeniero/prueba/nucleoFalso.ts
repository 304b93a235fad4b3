// The engineer's commands held in memory for screen tests: chats and drafts kept only in memory, and each question
// waits until the test answers it, so a test sees the panel thinking for as long as it needs.
import type { ArgumentosComando, Invocar } from "../../datos/nucleo";

export interface PreguntaRecibida {
  readonly args: ArgumentosComando;
  responder(r: unknown): void;
}

export function nucleoIngeniero() {
  const preguntas: PreguntaRecibida[] = [];
  const llamadas: string[] = [];
  const guardado = new Map<string, unknown>();
  const comparadas: ArgumentosComando[] = [];
  const invocar: Invocar = (comando, args = {}) => {
    llamadas.push(comando);
    switch (comando) {
      case "dulvo_ingeniero_preguntar":
        // the core answers with the answer record as JSON text
        return new Promise((ok) => preguntas.push({ args, responder: (r) => ok(JSON.stringify(r)) }));
      case "dulvo_ingeniero_historial":
        return Promise.resolve([]);
      case "dulvo_ingeniero_cancelar":
        return Promise.resolve(true);
      case "dulvo_ingeniero_comparar": {
        // today no reply; with the change a reply that hands over, to the last message sent
        const conversacion = args["conversacion"] as { texto: string }[];
        const mensaje = conversacion.at(-1)?.texto ?? "";
        comparadas.push(args);
        return Promise.resolve({
          mensaje,
          actual: "",
          actual_deriva: false,
          propuesta: "Con gusto.",
          propuesta_deriva: true,
        });
      }
      case "dulvo_ingeniero_charlas_guardar":
        guardado.set("charlas", args["datos"]);
        return Promise.resolve(null);
      case "dulvo_ingeniero_charlas_leer":
        return Promise.resolve(guardado.get("charlas") ?? null);
      case "dulvo_ingeniero_borrador_guardar":
        guardado.set(`borrador:${JSON.stringify(args["contexto"])}`, args["datos"]);
        return Promise.resolve(null);
      case "dulvo_ingeniero_borrador_leer":
        return Promise.resolve(guardado.get(`borrador:${JSON.stringify(args["contexto"])}`) ?? null);
      default:
        return Promise.resolve(null);
    }
  };
  return { invocar, preguntas, llamadas, comparadas };
}
