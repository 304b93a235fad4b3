// The TikTok permission gate over the real schema, with the provision and the cloud channel in hand.
import { beforeEach, describe, expect, it } from "vitest";

import type { Base } from "../datos/base";
import type { ConversacionNube } from "./clienteBandeja";
import type { Provision } from "./provision";
import { conNubeYBase } from "./prueba/nubeFalsa";
import type { CanalTikTok, CuentaTikTok } from "./tiktokCanal";
import { permisoTikTok } from "./tiktokComentariosPermiso";

const preparado = conNubeYBase();
const INST = "0b6c9a8e-5f1d-4c2a-9e3b-7d4f1a2b3c4d";
const CFG = "1c7d0b9f-6a2e-4d3b-8f4c-8e5a2b3c4d5e";
const CUENTA = "acc-1";
let base: Base;
let provision: Provision | null;
let canal: CanalTikTok;
let lecturas: number;

const cuenta = (cambio: Partial<CuentaTikTok> = {}): CuentaTikTok => ({
  id: CUENTA,
  display_name: "Negocio",
  state: "connected",
  provider: "business",
  capabilities: { comments: { available: true, read: true, write: true }, posts: { available: false } },
  ...cambio,
});

const conversacion: ConversacionNube = {
  id: "conv-1",
  channel: "tiktok_comment",
  agent_id: CFG,
  tiktok_account_id: CUENTA,
};

beforeEach(async () => {
  ({ base } = preparado());
  provision = { institutionId: INST, configurationId: CFG, snippet: "" };
  canal = {
    ok: true,
    config: { enabled: true, account_ids: [CUENTA], mode: "comments", require_approval: false },
    accounts: [cuenta()],
  };
  lecturas = 0;
  // The store is the file's; each case starts from the same rows.
  await base.execute("DELETE FROM dulvo_crm_permisos_tiktok");
  await base.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, is_active, created_at, updated_at) SELECT 'ag-1', 'A', 'claude', 0, 1, 'c', 'u' WHERE NOT EXISTS (SELECT 1 FROM dulvo_agentes)",
  );
  await base.execute(
    "INSERT OR REPLACE INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, mode, updated_at) VALUES ('ag-1', 1, ?, 'both', 'u')",
    [JSON.stringify([CUENTA])],
  );
});

const abrir = (c: ConversacionNube = conversacion, paraPersona = false, institucionId = INST) =>
  permisoTikTok(
    {
      base,
      provision: () => provision,
      leerCanal: () => {
        lecturas += 1;
        return Promise.resolve(canal);
      },
    },
    "ag-1",
    { conversacion: c, institucionId },
    paraPersona,
  );

describe("the TikTok permission gate", () => {
  it("opens for an enabled agent, a business account that reads and writes comments, and no refusal", async () => {
    expect(await abrir()).toBe(true);
  });

  it.each([
    ["the agent's TikTok settings are off", "UPDATE dulvo_agente_tiktok SET enabled = 0, account_ids = '[]'"],
    ["the mode is posts only", "UPDATE dulvo_agente_tiktok SET mode = 'posts'"],
    ["the account is not listed", `UPDATE dulvo_agente_tiktok SET account_ids = '["otra"]'`],
    [
      "the customer refused follow-ups",
      "INSERT INTO dulvo_crm_permisos_tiktok (nube_conversacion_id, permiso, updated_at) VALUES ('conv-1', 0, 'u')",
    ],
  ])("stays shut for the agent when %s, without asking the cloud, but not for a person", async (_, sql) => {
    await base.execute(sql);
    expect(await abrir()).toBe(false);
    expect(lecturas).toBe(0);
    expect(await abrir(conversacion, true)).toBe(true);
  });

  it.each<[string, () => void]>([
    [
      "the account may not write comments",
      () => {
        canal = {
          ...(canal as { ok: true } & CanalTikTok),
          accounts: [
            cuenta({
              capabilities: { comments: { available: true, read: true, write: false }, posts: { available: false } },
            }),
          ],
        };
      },
    ],
    [
      "the account is a developers one",
      () => {
        canal = { ...(canal as { ok: true } & CanalTikTok), accounts: [cuenta({ provider: "developers" })] };
      },
    ],
    [
      "the account expired",
      () => {
        canal = { ...(canal as { ok: true } & CanalTikTok), accounts: [cuenta({ state: "expired" })] };
      },
    ],
    [
      "the channel cannot be read",
      () => {
        canal = { ok: false, clase: "sin_red", motivo: "x" };
      },
    ],
    [
      "there is no provision",
      () => {
        provision = null;
      },
    ],
    [
      "the provision names another agent",
      () => {
        provision = { institutionId: INST, configurationId: INST, snippet: "" };
      },
    ],
  ])("stays shut when %s", async (_, cambiar) => {
    cambiar();
    expect(await abrir()).toBe(false);
    expect(await abrir(conversacion, true)).toBe(false);
  });

  it.each([
    ["another channel", { ...conversacion, channel: "web" as const }, INST],
    ["no account", { ...conversacion, tiktok_account_id: undefined }, INST],
    ["another institution", conversacion, CFG],
  ])("stays shut for %s", async (_, c, institucion) => {
    expect(await abrir(c, false, institucion)).toBe(false);
  });
});
