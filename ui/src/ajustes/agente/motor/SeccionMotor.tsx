// The engine that writes the agent's replies. The cards are the guide's own engine step without its way on: the
// same discovery, installer, sign-in and answer test, over the page's one engine state.

import { useCallback } from "react";
import { useTranslation } from "react-i18next";

import { PasoMotor } from "../../../guia/PasoMotor";
import type { PuertoCli } from "../../../guia/puertoCli";

export interface PropsSeccionMotor {
  readonly agenteId: string;
  readonly puerto: PuertoCli;
  readonly onCambio: () => unknown;
  readonly abrirEnlace: (url: string) => void;
}

export function SeccionMotor({ agenteId, puerto, onCambio, abrirEnlace }: PropsSeccionMotor) {
  const { t } = useTranslation();
  const asegurarAgente = useCallback(() => Promise.resolve({ id: agenteId }), [agenteId]);
  return (
    <section className="agente-tarjeta agente-motor">
      <h3>{t("admin.agente.cli.titulo")}</h3>
      <p>{t("admin.agente.cli.intro")}</p>
      <PasoMotor
        puerto={puerto}
        asegurarAgente={asegurarAgente}
        onCambio={() => void onCambio()}
        abrirEnlace={abrirEnlace}
      />
      <p className="agente-nota">{t("admin.agente.cli.gate")}</p>
    </section>
  );
}
