// The test bridge itself: it must answer nobody but the test that started it, and must not outlive its use.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterEach, describe, expect, it } from "vitest";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";

let puente: PuenteReal | null = null;
afterEach(async () => {
  await puente?.detener();
  puente = null;
});

describe("the test bridge", () => {
  it("runs no command for a request without its token, and answers only its one path", async () => {
    puente = await arrancarPuente();
    const url = `http://127.0.0.1:${puente.puerto}`;
    const crear = JSON.stringify({ cmd: "dulvo_db_execute", args: { sql: "CREATE TABLE intrusa (x)", params: [] } });
    for (const autorizacion of [undefined, "Bearer ", `Bearer ${puente.token.slice(1)}x`, puente.token]) {
      const r = await fetch(`${url}/invoke`, {
        method: "POST",
        headers: autorizacion === undefined ? {} : { authorization: autorizacion },
        body: crear,
      });
      expect(r.status, String(autorizacion)).toBe(403);
    }
    const conToken = { authorization: `Bearer ${puente.token}` };
    expect((await fetch(`${url}/otra`, { method: "POST", headers: conToken, body: crear })).status).toBe(404);
    expect((await fetch(`${url}/invoke`, { headers: conToken })).status).toBe(405);
    expect((await fetch(`${url}/invoke`, { method: "POST", headers: conToken, body: "{" })).status).toBe(400);
    await expect(
      puente.invocar("dulvo_db_select", { sql: "SELECT name FROM sqlite_schema WHERE name = 'intrusa'", params: [] }),
    ).resolves.toEqual([]);
  });

  it("passes the dispatcher's own refusals through as failure texts", async () => {
    puente = await arrancarPuente();
    await expect(puente.invocar("dulvo_db_select ", {})).rejects.toBe("Command dulvo_db_select  not found");
    await expect(puente.invocar("dulvo_db_select", { params: [] })).rejects.toBe(
      "invalid args `sql` for command `dulvo_db_select`: command dulvo_db_select missing required key sql",
    );
  });

  it("refuses payloads nested too deep or with a key twice, and repairs bytes that are not UTF-8", async () => {
    const p = await arrancarPuente();
    puente = p;
    // Raw bodies: the interface's own writer can produce neither of these.
    const enviar = async (cuerpo: string) => {
      const r = await fetch(`http://127.0.0.1:${p.puerto}/invoke`, {
        method: "POST",
        headers: { authorization: `Bearer ${p.token}` },
        body: cuerpo,
      });
      return { estado: r.status, cuerpo: (await r.json()) as unknown };
    };
    const n = 100_000;
    const hondo = `{"cmd":"dulvo_db_select","args":{"sql":"SELECT 1","params":[${"[".repeat(n)}${"]".repeat(n)}]}}`;
    expect(await enviar(hondo)).toEqual({
      estado: 200,
      cuerpo: { error: "invalid args `params` for command `dulvo_db_select`: recursion limit exceeded" },
    });
    const dos = '{"cmd":"dulvo_db_select","args":{"sql":"SELECT 1 AS a","params":[],"sql":"SELECT 2 AS b"}}';
    expect(await enviar(dos)).toEqual({
      estado: 200,
      cuerpo: { error: "invalid args `sql` for command `dulvo_db_select`: duplicate field `sql`" },
    });
    // The engine's message about a bad path, and a blob read back as text.
    await expect(
      p.invocar("dulvo_db_select", { sql: "SELECT json_extract('{}', CAST(x'FF' AS TEXT))", params: [] }),
    ).rejects.toBe("next: JSON path error near '\uFFFD'");
    await expect(
      p.invocar("dulvo_db_select", { sql: "SELECT CAST(? AS TEXT) AS x", params: [[255]] }),
    ).resolves.toEqual([{ x: "\uFFFD" }]);
    await expect(p.invocar("dulvo_db_select", { sql: "SELECT 1 AS a", params: [] })).resolves.toEqual([{ a: 1 }]);
  });

  it("answers requests sent together on one connection in turn, and closes it only when asked", async () => {
    const p = await arrancarPuente();
    puente = p;
    const pedido = (sql: string, cierre = false) => {
      const cuerpo = JSON.stringify({ cmd: "dulvo_db_select", args: { sql, params: [] } });
      return (
        `POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${p.token}\r\n` +
        `${cierre ? "Connection: close\r\n" : ""}Content-Length: ${Buffer.byteLength(cuerpo)}\r\n\r\n${cuerpo}`
      );
    };
    const socket = connect(p.puerto, "127.0.0.1");
    let recibido = "";
    socket.setEncoding("utf8").on("data", (t: string) => (recibido += t));
    const cerrado = new Promise<void>((listo) => socket.on("close", () => listo()));
    // Two requests in one write, then a third that asks for the end: the last answer is followed by the close.
    socket.write(pedido("SELECT 1 AS a") + pedido("SELECT 2 AS b"));
    socket.write(pedido("SELECT 3 AS c", true));
    await cerrado;
    const respuestas = recibido.split(/(?=HTTP\/1\.1 )/);
    expect(respuestas.map((r) => r.slice(r.indexOf("\r\n\r\n") + 4))).toEqual([
      '{"ok":[{"a":1}]}',
      '{"ok":[{"b":2}]}',
      '{"ok":[{"c":3}]}',
    ]);
    expect(respuestas.map((r) => /^Connection: (.*)\r$/m.exec(r)?.[1])).toEqual(["keep-alive", "keep-alive", "close"]);
  });

  it("ends by itself, cleanly, once idle for its rest time", async () => {
    const corto = await arrancarPuente({ reposoMs: 300 });
    const codigo = await Promise.race([corto.fin, new Promise((r) => setTimeout(() => r("sigue vivo"), 10_000))]);
    expect(codigo).toBe(0);
    await corto.detener();
  });

  it("ends by itself when the process that started it goes away", async () => {
    const hogar = mkdtempSync(join(tmpdir(), "tl-puente-"));
    try {
      // A shell starts the bridge and prints its pid; killing the shell leaves the bridge without its parent.
      const shell = spawn(
        "/bin/sh",
        ["-c", '"$0" >/dev/null & echo $!; wait', String(process.env["TL_PUENTE_PRUEBA"])],
        {
          env: { ...process.env, HOME: hogar, XDG_DATA_HOME: join(hogar, "datos") },
          stdio: ["ignore", "pipe", "inherit"],
        },
      );
      const pid = Number(await new Promise<string>((r) => createInterface({ input: shell.stdout }).once("line", r)));
      const vivo = () =>
        existsSync(`/proc/${pid}/stat`) && !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
      // Time to set itself up before its parent goes.
      await new Promise((r) => setTimeout(r, 1500));
      expect(vivo()).toBe(true);
      shell.kill("SIGKILL");
      let ronda = 0;
      while (vivo() && ronda++ < 100) await new Promise((r) => setTimeout(r, 100));
      expect(vivo()).toBe(false);
    } finally {
      rmSync(hogar, { recursive: true, force: true });
    }
  });
});
