// The starter templates of the agent's instructions: their titles and texts live in the dictionaries.

export interface Ejemplo {
  readonly clave: "muebles" | "restaurante" | "clinica";
  readonly titulo: string;
  readonly texto: string;
}

export const EJEMPLOS: readonly Ejemplo[] = [
  {
    clave: "muebles",
    titulo: "activacion.agente.ejemplos.muebles.titulo",
    texto: "activacion.agente.ejemplos.muebles.texto",
  },
  {
    clave: "restaurante",
    titulo: "activacion.agente.ejemplos.restaurante.titulo",
    texto: "activacion.agente.ejemplos.restaurante.texto",
  },
  {
    clave: "clinica",
    titulo: "activacion.agente.ejemplos.clinica.titulo",
    texto: "activacion.agente.ejemplos.clinica.texto",
  },
];

/** Whether using a template must ask first: only when it would replace instructions of the owner's own. */
export function pideConfirmar(instrucciones: string, textoEjemplo: string): boolean {
  const propias = instrucciones.trim();
  return propias !== "" && propias !== textoEjemplo.trim();
}
