// The persona blocks: short standing instructions the core adds to every prompt, in their stored order. Each
// action runs through the card's action runner, which reads the blocks again afterwards.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import type { BloquePersona, PuertoGeneral } from "../../../datos/agentes";
import type { Correr } from "./Contenedor";

const TIPOS = ["instruction", "faq", "tone"] as const;

export function BloquesPersona(p: {
  readonly bloques: readonly BloquePersona[];
  readonly agenteId: string;
  readonly puerto: PuertoGeneral;
  readonly correr: Correr;
}) {
  const { t } = useTranslation();
  const { bloques, agenteId, puerto, correr } = p;
  const [tipo, setTipo] = useState<string>("instruction");
  const [contenido, setContenido] = useState("");
  const [agregando, setAgregando] = useState(false);

  const rotulo = (kind: string) =>
    (TIPOS as readonly string[]).includes(kind) ? t(`admin.agente.persona.tipos.${kind}`) : kind;

  function mover(i: number, j: number) {
    const ids = bloques.map((b) => b.id);
    [ids[i], ids[j]] = [ids[j]!, ids[i]!];
    void correr(() => puerto.reordenarBloques(agenteId, ids));
  }

  async function agregar() {
    setAgregando(true);
    const ok = await correr(() => puerto.agregarBloque(agenteId, tipo, contenido));
    setAgregando(false);
    if (ok) setContenido("");
  }

  return (
    <section className="agente-bloques" aria-labelledby="agente-bloques-titulo">
      <h4 id="agente-bloques-titulo">{t("admin.agente.persona.titulo")}</h4>
      <p className="agente-ayuda">{t("admin.agente.persona.ayuda")}</p>
      {bloques.length === 0 && <p className="agente-nota">{t("admin.agente.persona.vacio")}</p>}
      <ol className="agente-bloques-lista">
        {bloques.map((b, i) => (
          <li key={b.id} data-activo={b.is_active === 1 ? "" : undefined}>
            <span className="agente-bloque-tipo">{rotulo(b.kind)}</span>
            <span className="agente-bloque-texto">{b.content}</span>
            <button
              type="button"
              disabled={i === 0}
              onClick={() => mover(i, i - 1)}
              aria-label={t("admin.agente.persona.subir")}
            >
              ↑
            </button>
            <button
              type="button"
              disabled={i === bloques.length - 1}
              onClick={() => mover(i, i + 1)}
              aria-label={t("admin.agente.persona.bajar")}
            >
              ↓
            </button>
            <button
              type="button"
              onClick={() => void correr(() => puerto.activarBloque(agenteId, b.id, b.is_active !== 1))}
            >
              {t(b.is_active === 1 ? "admin.agente.persona.desactivar" : "admin.agente.persona.activar")}
            </button>
          </li>
        ))}
      </ol>
      <div className="agente-bloque-nuevo">
        <select aria-label={t("admin.agente.persona.tipo")} value={tipo} onChange={(e) => setTipo(e.target.value)}>
          {TIPOS.map((k) => (
            <option key={k} value={k}>
              {rotulo(k)}
            </option>
          ))}
        </select>
        <textarea
          rows={3}
          aria-label={t("admin.agente.persona.contenido")}
          placeholder={t("admin.agente.persona.contenidoEjemplo")}
          value={contenido}
          onChange={(e) => setContenido(e.target.value)}
        />
        <button
          type="button"
          disabled={tipo.trim() === "" || contenido.trim() === "" || agregando}
          onClick={() => void agregar()}
        >
          {t("admin.agente.persona.agregar")}
        </button>
      </div>
    </section>
  );
}
