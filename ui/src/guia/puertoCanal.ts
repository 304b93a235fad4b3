// The WhatsApp channel's linking commands as the guide uses them. The window never touches the store.

import type { Invocar } from "../datos/nucleo";

export interface OperacionesVinculo {
  readonly vincular: () => Promise<unknown>;
  readonly qr: () => Promise<unknown>;
  /** Its failures are the caller's to ignore. */
  readonly cancelar: () => Promise<unknown>;
  readonly pedirCodigo: (numero: string) => Promise<unknown>;
  readonly perfil: () => Promise<unknown>;
}

export function operacionesVinculo(invocar: Invocar): OperacionesVinculo {
  return {
    vincular: () => invocar("dulvo_canal_vincular"),
    qr: () => invocar("dulvo_canal_qr"),
    cancelar: () => invocar("dulvo_canal_cancelar_vinculacion"),
    pedirCodigo: (numero) => invocar("dulvo_canal_pedir_codigo", { numero }),
    perfil: () => invocar("dulvo_canal_perfil_propio"),
  };
}
