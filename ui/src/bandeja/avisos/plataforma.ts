// The window's side of the notices: the notification, badge and title commands of the shell.

import type { Invocar } from "../../datos/nucleo";
import type { Aviso } from "./construir";
import type { PlataformaAvisos } from "./servicio";

export function sonidoDe(agente: string): string | undefined {
  if (/Macintosh|Mac OS X/.test(agente)) return "NSUserNotificationDefaultSoundName";
  if (/Windows/.test(agente)) return "Default";
  return undefined;
}

export function plataformaDelShell(invocar: Invocar, agente = navigator.userAgent): PlataformaAvisos {
  const concedido = async (): Promise<boolean> => {
    if ((await invocar("plugin:notification|is_permission_granted")) === true) return true;
    return (await invocar("plugin:notification|request_permission")) === "granted";
  };
  return {
    enfocada: () => document.hasFocus(),
    mostrar: async (aviso: Aviso) => {
      if (!(await concedido())) return;
      const sonido = sonidoDe(agente);
      await invocar("plugin:notification|notify", {
        options: { title: aviso.titulo, body: aviso.cuerpo, ...(sonido ? { sound: sonido } : {}) },
      });
    },
    insignia: async (n) => {
      await invocar("plugin:window|set_badge_count", { label: "main", value: n > 0 ? n : null });
    },
    titulo: async (texto) => {
      await invocar("plugin:window|set_title", { label: "main", value: texto });
    },
  };
}
