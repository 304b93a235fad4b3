// Saving a TikTok draft with a 50 MiB video through the drafts client (SHA-256 of the file, the multipart upload to
// the fake cloud's upload route over TLS, then the draft's creation and check), against `sha256sum` of the same file
// plus `curl -F` of it to the same route. Run from ui/:
//
//   npx --no-install vitest run --config vitest.banco.config.ts bench/tiktok_subida_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import { execFileSync } from "node:child_process";
import { randomBytes, randomUUID } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { crearClienteBorradores, MAXIMO_VIDEO, olvidarSubidas } from "../ui/src/ajustes/agente/tiktok/borradores";
import { crearClientePublicacion } from "../ui/src/ajustes/agente/tiktok/publicacion";
import { SUPABASE_PUBLICABLE } from "../ui/src/nube/cuenta";
import { CLAVE_PROVISION } from "../ui/src/nube/provision";
import { arrancarNubeFalsa } from "../ui/src/nube/prueba/nubeFalsa";

const RONDAS = 5;
const mediana = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

describe("saving a TikTok draft with a 50 MiB video", () => {
  it("through the drafts client, against sha256sum and curl -F to the same route", async () => {
    const nube = await arrancarNubeFalsa();
    const carpeta = mkdtempSync(join(tmpdir(), "tl-banco-tiktok-"));
    try {
      const fetchOriginal = globalThis.fetch;
      globalThis.fetch = nube.fetch;
      const usuario = randomUUID();
      const s = await nube.control<{ access_token: string }>("POST", "/sesion", { sub: usuario });
      const p = await nube.control<{ institution_id: string; configuration_id: string }>("POST", "/tiktok/provision", {
        sub: usuario,
      });
      const valores = new Map([
        [CLAVE_PROVISION, JSON.stringify({ institutionId: p.institution_id, configurationId: p.configuration_id })],
      ]);
      const cliente = crearClienteBorradores({
        institucionActual: () => p.institution_id,
        token: async () => s.access_token,
        hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE },
        bandeja: nube.origenes.bandeja,
        api: nube.origenes.api,
        publicacion: crearClientePublicacion({ base: nube.origenes.bandeja, techoMs: 15_000 }),
        almacen: { getItem: (k) => valores.get(k) ?? null, setItem: (k, v) => void valores.set(k, v) },
        techoMs: 120_000,
      });
      const cuenta = randomUUID();
      const alcance = { institutionId: p.institution_id, accountIds: [cuenta], requireApproval: true };
      const bytes = randomBytes(MAXIMO_VIDEO);
      const ruta = join(carpeta, "clip.mp4");
      writeFileSync(ruta, bytes);
      const archivo = new File([bytes], "clip.mp4", { type: "video/mp4" });

      const propios: number[] = [];
      for (let r = 0; r < RONDAS; r++) {
        olvidarSubidas();
        const t = performance.now();
        const hecho = await cliente.crear(alcance, {
          id: randomUUID(),
          accountId: cuenta,
          title: "",
          caption: "Torta de otoño",
          file: archivo,
        });
        propios.push(performance.now() - t);
        expect(hecho.ok).toBe(true);
      }
      globalThis.fetch = fetchOriginal;

      const pares: number[] = [];
      for (let r = 0; r < RONDAS; r++) {
        const id = randomUUID();
        const t = performance.now();
        execFileSync("sha256sum", [ruta]);
        execFileSync("curl", [
          "-sS",
          "--fail",
          "--cacert",
          nube.ca,
          "-H",
          `Authorization: Bearer ${s.access_token}`,
          "-H",
          `x-tirsa-institution-id: ${p.institution_id}`,
          "-F",
          `file=@${ruta};type=video/mp4`,
          "-F",
          `post_id=${id}`,
          "-F",
          `upload_id=${id}`,
          `${nube.origenes.api}/storage/social-media/upload`,
        ]);
        pares.push(performance.now() - t);
      }
      const propio = mediana(propios);
      const par = mediana(pares);
      console.log(
        JSON.stringify({
          banco: "tiktok_subida",
          bytes: MAXIMO_VIDEO,
          cliente_ms: Math.round(propio),
          sha256sum_curl_ms: Math.round(par),
          razon: Number((propio / par).toFixed(2)),
        }),
      );
    } finally {
      await nube.detener();
      rmSync(carpeta, { recursive: true, force: true });
    }
  });
});
