// The shape of the help content. Every language fills the same shape with the same ids, so that a link, a saved
// course progress or an element id means the same entry whatever the language.

export type ClavePestana = "curso" | "problemas" | "preguntas" | "atajos" | "glosario" | "acerca";

export type TipoResultado = "leccion" | "problema" | "pregunta" | "atajo" | "termino";

export interface Leccion {
  readonly id: string;
  readonly titulo: string;
  readonly resumen: string;
  readonly pasos: readonly string[];
  readonly resultado: string;
  readonly consejo?: string;
  readonly ejemplo?: { readonly titulo: string; readonly situacion: string; readonly resultado: string };
}

export interface Problema {
  readonly id: string;
  readonly sintoma: string;
  readonly causa: string;
  readonly pasos: readonly string[];
}

export interface Pregunta {
  readonly id: string;
  readonly pregunta: string;
  readonly respuesta: string;
}

export interface Atajo {
  /** Key names; "Mod" stands for the system's command key and is replaced when shown. */
  readonly teclas: readonly string[];
  readonly hace: string;
  readonly donde: string;
}

export interface Termino {
  readonly termino: string;
  readonly explicacion: string;
}

export interface InterfazAyuda {
  readonly contenido: string;
  readonly progreso: string;
  readonly leccion: string;
  readonly anterior: string;
  readonly siguiente: string;
  readonly marcar: string;
  readonly completada: string;
  readonly resultado: string;
  readonly consejo: string;
  readonly ejemplo: string;
  readonly situacion: string;
  readonly comoTermina: string;
  readonly antes: string;
  readonly ahora: string;
  readonly glosario: string;
  readonly glosarioIntro: string;
  readonly cursoCompleto: string;
  readonly buscar: string;
  readonly buscarEjemplo: string;
  readonly limpiarBusqueda: string;
  readonly sinResultados: string;
  readonly resultados: string;
  readonly secciones: Readonly<Record<ClavePestana, string>>;
  readonly problemasIntro: string;
  readonly causa: string;
  readonly queHacer: string;
  readonly preguntasIntro: string;
  readonly atajosIntro: string;
  readonly atajoTeclas: string;
  readonly atajoHace: string;
  readonly atajoDonde: string;
  readonly acercaIntro: string;
  readonly versionInstalada: string;
  readonly actualizaciones: string;
  readonly buscarActualizaciones: string;
  readonly limites: string;
  readonly avisarError: string;
  readonly avisarErrorNota: string;
  readonly tipoResultado: Readonly<Record<TipoResultado, string>>;
}

export interface ContenidoAyuda {
  readonly titulo: string;
  readonly introduccion: string;
  readonly duracion: string;
  readonly interfaz: InterfazAyuda;
  readonly comparacion: { readonly antes: string; readonly ahora: string };
  readonly lecciones: readonly Leccion[];
  readonly problemas: readonly Problema[];
  readonly preguntas: readonly Pregunta[];
  readonly atajos: readonly Atajo[];
  readonly limites: readonly string[];
  readonly glosario: readonly Termino[];
}
