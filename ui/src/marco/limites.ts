// The product's two limits, as the activation guide and the inbox's first steps show them.

export interface NotaLimite {
  readonly clave: "app_abierta" | "canal_no_oficial";
  readonly decision: "D1" | "D2";
  readonly titulo: string;
  readonly consecuencia: string;
}

export const NOTAS_LIMITE: readonly NotaLimite[] = [
  {
    clave: "app_abierta",
    decision: "D2",
    titulo: "limites.appAbierta.titulo",
    consecuencia: "limites.appAbierta.consecuencia",
  },
  {
    clave: "canal_no_oficial",
    decision: "D1",
    titulo: "limites.canalNoOficial.titulo",
    consecuencia: "limites.canalNoOficial.consecuencia",
  },
];
