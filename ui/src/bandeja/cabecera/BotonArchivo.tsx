// The header's archive button. It names what pressing it will do, so it shows only once the conversation's archive
// state is known, and asks again whenever the list changes: the row's own button or menu may have changed it.

import { useEffect, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import type { Cabecera } from "../../datos/conversacionesAcciones";
import type { ControlPanel } from "../lista/PanelConversaciones";

export function BotonArchivo({
  panel,
  conversacion,
}: {
  readonly panel: RefObject<ControlPanel | null>;
  readonly conversacion: Pick<Cabecera, "id" | "nombre" | "jid">;
}) {
  const { t } = useTranslation();
  const { id, nombre, jid } = conversacion;
  const [estado, setEstado] = useState<{ readonly id: string; readonly archivada: boolean | null }>({
    id,
    archivada: null,
  });

  useEffect(() => {
    const control = panel.current;
    if (!control) return;
    let vigente = true;
    let ultima = 0;
    const preguntar = () => {
      // The list hands out a new control whenever its state changes, and an old one answers from its old state: asked
      // that one, an archive read that ended after the conversation opened would leave the button hidden for good.
      const actual = panel.current;
      if (!actual) return;
      const mia = ++ultima;
      const poner = (archivada: boolean | null) => {
        if (vigente && mia === ultima) setEstado({ id, archivada });
      };
      actual.estaArchivada(id).then(poner, () => poner(null));
    };
    preguntar();
    const dejar = control.suscribirCambios(preguntar);
    return () => {
      vigente = false;
      dejar();
    };
  }, [panel, id]);

  const archivada = estado.id === id ? estado.archivada : null;
  if (archivada === null) return null;
  const texto = t(archivada ? "inbox.lista.fila.restaurar" : "inbox.lista.fila.archivar");
  return (
    <button
      type="button"
      className="conv-archivo"
      title={texto}
      onClick={() => panel.current?.archivar({ id, nombre, jid, archivada })}
    >
      {texto}
    </button>
  );
}
