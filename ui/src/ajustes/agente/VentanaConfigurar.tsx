// The agent's configuration as a dialog over the flow editor: a nested dialog over the whole pane that keeps the
// focus, closes on Escape and on a press on the backdrop itself, and gives the focus back when it goes.

import type { ReactNode } from "react";

import { Dialogo } from "../../marco/Dialogo";

export function VentanaConfigurar({
  titulo,
  alCerrar,
  children,
}: {
  readonly titulo: string;
  readonly alCerrar: () => void;
  readonly children?: ReactNode;
}) {
  return (
    <Dialogo titulo={titulo} anidado alCerrar={alCerrar} className="agente-ventana-configurar">
      {children}
    </Dialogo>
  );
}
