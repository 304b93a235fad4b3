import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CuentaTikTok, LecturaTikTok, PuertoTikTok } from "../../../datos/tiktok";
import { crearTraducciones } from "../../../i18n/traducciones";
import { BorradoresTikTok } from "./BorradoresTikTok";
import type { Borrador, ClienteBorradores } from "./borradores";
import { DialogoConsentimiento } from "./DialogoConsentimiento";
import type { ClientePublicacion, ResultadoEstado, VistaPrevia } from "./publicacion";
import { SeccionTikTok } from "./SeccionTikTok";
import { olvidarResultados } from "./vistaTikTok";

const INST = "6f1c2b9e-3d4a-4b5c-8d6e-7f8091a2b3c4";
const CUENTA = "0b7e4c1a-2f3d-4e5f-9a6b-7c8d9e0f1a2b";
const POST = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

const cuenta = (id: string, extra: Partial<CuentaTikTok> = {}): CuentaTikTok => ({
  id,
  display_name: `Cuenta ${id.slice(0, 4)}`,
  state: "connected",
  provider: "business",
  capabilities: { comments: { available: true, read: true, write: true }, posts: { available: true } },
  ...extra,
});

const lectura = (extra: Partial<LecturaTikTok> = {}): LecturaTikTok => ({
  config: { enabled: false, account_ids: [], mode: "comments", require_approval: true },
  accounts: [cuenta(CUENTA)],
  estado: { disponibilidad: "approved", puedeConectar: true, modoPrueba: false, revisionDesde: null },
  institutionId: null,
  permisosComprobados: true,
  ...extra,
});

function envolver(nodo: React.ReactNode) {
  return render(<I18nextProvider i18n={crearTraducciones("es")}>{nodo}</I18nextProvider>);
}

beforeEach(() => {
  olvidarResultados();
  URL.createObjectURL = vi.fn(() => "blob:archivo");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => vi.restoreAllMocks());

const guardarSpy = vi.fn<PuertoTikTok["guardar"]>(() => Promise.resolve());
function puerto(leer: PuertoTikTok["leer"], extra: Partial<PuertoTikTok> = {}): PuertoTikTok {
  guardarSpy.mockClear();
  return {
    leer,
    guardar: guardarSpy,
    preparar: vi.fn(() => Promise.resolve("texto")),
    cancelar: vi.fn(() => Promise.resolve(true)),
    ...extra,
  };
}

describe("the TikTok section", () => {
  it("reads once more when the first read cannot verify the permissions", async () => {
    const leer = vi
      .fn<PuertoTikTok["leer"]>()
      .mockResolvedValueOnce(lectura({ permisosComprobados: false, accounts: [] }))
      .mockResolvedValueOnce(lectura());
    envolver(<SeccionTikTok agenteId="a1" puerto={puerto(leer)} />);
    expect(await screen.findByRole("checkbox", { name: /Cuenta 0b7e/ })).toBeTruthy();
    expect(leer).toHaveBeenCalledTimes(2);
    expect(screen.queryByText(/No se pudieron comprobar los permisos de TikTok/)).toBeNull();
  });

  it("warns that the permissions are unverified when both reads fail, without the save error", async () => {
    const leer = vi.fn<PuertoTikTok["leer"]>(() => Promise.reject(new Error("agente_no_disponible")));
    envolver(<SeccionTikTok agenteId="a1" puerto={puerto(leer)} />);
    expect(await screen.findByText(/No se pudieron comprobar los permisos de TikTok/)).toBeTruthy();
    expect(leer).toHaveBeenCalledTimes(2);
    expect(screen.queryByText("No se pudo guardar ni comprobar TikTok.")).toBeNull();
  });

  it("disables a developers account for comments and enables it for posts", async () => {
    const dev = cuenta(CUENTA, { provider: "developers" });
    envolver(<SeccionTikTok agenteId="a1" puerto={puerto(() => Promise.resolve(lectura({ accounts: [dev] })))} />);
    const caja = await screen.findByRole("checkbox", { name: /Cuenta 0b7e/ });
    expect((caja as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(screen.getByRole("combobox", { name: "Tareas" }), { target: { value: "posts" } });
    expect((caja as HTMLInputElement).disabled).toBe(false);
  });

  it("blocks saving while an expired account is chosen, until it is removed", async () => {
    const p = puerto(() =>
      Promise.resolve(
        lectura({
          config: { enabled: true, account_ids: [CUENTA], mode: "comments", require_approval: true },
          accounts: [cuenta(CUENTA, { state: "expired" }), cuenta("otra")],
        }),
      ),
    );
    envolver(<SeccionTikTok agenteId="a1" puerto={p} />);
    expect(await screen.findByText(/Revisá las cuentas elegidas/)).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: /Cuenta otra/ }));
    const guardar = screen.getByRole<HTMLButtonElement>("button", { name: "Guardar" });
    expect(guardar.disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: /Cuenta 0b7e/ }));
    expect(screen.queryByText(/Revisá las cuentas elegidas/)).toBeNull();
    expect(guardar.disabled).toBe(false);
    fireEvent.click(guardar);
    expect(await screen.findByText("Configuración guardada en esta computadora.")).toBeTruthy();
    expect(guardarSpy).toHaveBeenCalledWith("a1", {
      enabled: true,
      account_ids: ["otra"],
      mode: "comments",
      require_approval: true,
    });
  });

  it("says why turning off failed even while the permissions are unverified", async () => {
    const encendida = lectura({
      permisosComprobados: false,
      config: { enabled: true, account_ids: [CUENTA], mode: "comments", require_approval: true },
    });
    const p = puerto(() => Promise.resolve(encendida), {
      guardar: vi.fn(() => Promise.reject(new Error("No se pudo registrar el canal de TikTok. Volvé a intentar."))),
    });
    envolver(<SeccionTikTok agenteId="a1" puerto={p} />);
    // The switch is there, disabled, while the settings are read: only the read's "on" makes the click a change.
    fireEvent.click(await screen.findByRole("checkbox", { name: "Atender TikTok con este agente", checked: true }));
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    expect(await screen.findByText("No se pudo registrar el canal de TikTok. Volvé a intentar.")).toBeTruthy();
  });

  it("shows the save's failure and keeps the settings dirty", async () => {
    const avisar = vi.fn();
    const p = puerto(() => Promise.resolve(lectura()), {
      guardar: vi.fn(() => Promise.reject(new Error("No se pudo registrar el canal de TikTok. Volvé a intentar."))),
    });
    envolver(<SeccionTikTok agenteId="a1" puerto={p} avisarSucio={avisar} />);
    fireEvent.click(await screen.findByRole("checkbox", { name: /Cuenta 0b7e/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Atender TikTok con este agente" }));
    await waitFor(() => expect(avisar).toHaveBeenLastCalledWith(true, expect.any(Function)));
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    expect(await screen.findByText("No se pudo registrar el canal de TikTok. Volvé a intentar.")).toBeTruthy();
    expect(avisar).toHaveBeenLastCalledWith(true, expect.any(Function));
  });
});

const borrador: Borrador = {
  id: POST,
  accountId: CUENTA,
  caption: "Nuevo menú",
  title: "Otoño",
  approvalStatus: "approved",
  medio: { bucket: "social-media-uploads", storage_path: `${INST}/x/clip.mp4`, mime_type: "video/mp4", size: 10 },
};

function cliente(extra: Partial<ClienteBorradores> = {}): ClienteBorradores {
  return {
    listar: vi.fn(() => Promise.resolve({ ok: true as const, posts: [borrador] })),
    preview: vi.fn(() => Promise.resolve({ ok: true as const, preview: vista() })),
    aprobar: vi.fn(() => Promise.resolve({ ok: true as const })),
    crear: vi.fn(() => Promise.resolve({ ok: true as const, post: borrador })),
    ...extra,
  };
}

const vista = (extra: Partial<VistaPrevia> = {}): VistaPrevia => ({
  post_id: POST,
  account_id: CUENTA,
  revision: "r1",
  caption: "Nuevo menú",
  title: "Otoño",
  media: [{ type: "video", durable_url: "https://cdn.example.com/v.mp4" }],
  creator: {
    name: "Tienda",
    privacy_options: ["PUBLIC_TO_EVERYONE", "SELF_ONLY"],
    max_duration: 600,
    comments_disabled: false,
    duet_disabled: false,
    stitch_disabled: false,
  },
  audited: true,
  private_until_review: false,
  can_publish: true,
  reason: null,
  approval_status: "not_required",
  ...extra,
});

const estadoListo: ResultadoEstado = { ok: true, status: { state: "prepared", message: "" } };

function publicacion(extra: Partial<ClientePublicacion> = {}): ClientePublicacion {
  return {
    leerVistaPrevia: vi.fn(() => Promise.resolve({ ok: true as const, preview: vista() })),
    consentirPublicacion: vi.fn(() => Promise.resolve({ ok: true as const, state: "queued" as const, message: "" })),
    leerEstadoPublicacion: vi.fn(() => Promise.resolve(estadoListo)),
    ...extra,
  };
}

const video = (bytes: number, tipo = "video/mp4", nombre = "clip.mp4") =>
  new File([new Uint8Array(bytes)], nombre, { type: tipo });

describe("the drafts form", () => {
  function montar(c: ClienteBorradores, preparar?: (pedido: string, id: string) => Promise<string>) {
    const cancelar = vi.fn(() => Promise.resolve(true));
    let n = 0;
    envolver(
      <BorradoresTikTok
        institucion={INST}
        cuentas={[cuenta(CUENTA)]}
        requireApproval={false}
        cliente={c}
        publicacion={publicacion()}
        preparar={preparar}
        cancelar={cancelar}
        nuevoId={() => `id-${++n}`}
      />,
    );
    return { cancelar };
  }
  const texto = () => screen.getByRole("textbox", { name: "Texto" });
  const guardar = () => screen.getByRole<HTMLButtonElement>("button", { name: /Guardar borrador|Comprobar guardado/ });
  function completar(caption: string, archivo = video(100)) {
    fireEvent.change(screen.getByRole("combobox", { name: "Cuenta" }), { target: { value: CUENTA } });
    fireEvent.change(texto(), { target: { value: caption } });
    fireEvent.change(screen.getByLabelText("Video"), { target: { files: [archivo] } });
  }

  it("counts the caption in code points: 2,200 can be saved, 2,201 cannot", async () => {
    montar(cliente());
    await screen.findByText("Otoño");
    completar("😀".repeat(2_201));
    expect(guardar().disabled).toBe(true);
    fireEvent.change(texto(), { target: { value: "😀".repeat(2_200) } });
    expect(guardar().disabled).toBe(false);
  });

  it("refuses an AVI file with the video error and does not take it", async () => {
    montar(cliente());
    await screen.findByText("Otoño");
    completar("Hola", video(100, "video/x-msvideo", "clip.avi"));
    expect(screen.getByText("Elegí un video MP4 o QuickTime de hasta 50 MiB.")).toBeTruthy();
    expect(guardar().disabled).toBe(true);
  });

  it("keeps an uncertain draft waiting and checks it again with the same id", async () => {
    const crear = vi
      .fn<ClienteBorradores["crear"]>()
      .mockResolvedValueOnce({ ok: false, code: "incierto" })
      .mockResolvedValueOnce({ ok: true, post: borrador });
    montar(cliente({ crear }));
    await screen.findByText("Otoño");
    completar("Hola");
    fireEvent.click(guardar());
    expect(await screen.findByText(/No se sabe si el borrador se guardó/)).toBeTruthy();
    expect(guardar().textContent).toBe("Comprobar guardado");
    fireEvent.click(guardar());
    expect(await screen.findByText("Borrador guardado.")).toBeTruthy();
    expect(crear.mock.calls.map((c) => c[1].id)).toEqual(["id-1", "id-1"]);
    expect((texto() as HTMLTextAreaElement).value).toBe("");
  });

  it.each([
    ["a cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancelar propuesta" }))],
    ["an edit", () => fireEvent.change(texto(), { target: { value: "Otra idea" } })],
  ])("drops a proposal's late answer after %s", async (_, cortar) => {
    let responder: (t: string) => void = () => undefined;
    const preparar = vi.fn(() => new Promise<string>((r) => (responder = r)));
    const { cancelar } = montar(cliente(), preparar);
    await screen.findByText("Otoño");
    completar("Menú de otoño");
    fireEvent.click(screen.getByRole("button", { name: "Proponer texto" }));
    expect(preparar).toHaveBeenCalledWith("Menú de otoño", "id-1");
    cortar();
    expect(cancelar).toHaveBeenCalledWith("id-1");
    await act(async () => responder("Texto tardío"));
    expect((texto() as HTMLTextAreaElement).value).not.toBe("Texto tardío");
    expect(screen.queryByText(/Texto propuesto por el agente/)).toBeNull();
  });
});

describe("the consent dialog", () => {
  function abrir(pub: ClientePublicacion, c: ClienteBorradores = cliente()) {
    const encolado = vi.fn();
    const r = envolver(
      <DialogoConsentimiento
        referencia={{ institutionId: INST, accountId: CUENTA, postId: POST }}
        alcance={{ institutionId: INST, accountIds: [CUENTA], requireApproval: false }}
        cliente={c}
        publicacion={pub}
        alCerrar={() => undefined}
        alEncolado={encolado}
        descargar={() => Promise.resolve("blob:video")}
      />,
    );
    return { ...r, encolado };
  }
  const enviar = () => screen.getByRole<HTMLButtonElement>("button", { name: /Autorizar publicación|Enviando/ });
  async function elegir(privacidad: string) {
    // The dialog shows while the post still loads; the privacy choice comes with it.
    const dialogo = await screen.findByRole("dialog");
    fireEvent.change(await within(dialogo).findByRole("combobox"), { target: { value: privacidad } });
    fireEvent.click(within(dialogo).getByRole("checkbox", { name: "Acepto publicar este contenido en TikTok" }));
  }
  const video = () => document.querySelector("video") as HTMLVideoElement;

  it("keeps submit disabled until the video's metadata has loaded", async () => {
    abrir(publicacion());
    await elegir("PUBLIC_TO_EVERYONE");
    await waitFor(() => expect(video()).toBeTruthy());
    expect(enviar().disabled).toBe(true);
    fireEvent.loadedMetadata(video());
    expect(enviar().disabled).toBe(false);
  });

  it("blocks SELF_ONLY with paid branded content and says why", async () => {
    abrir(publicacion());
    await waitFor(() => expect(video()).toBeTruthy());
    fireEvent.loadedMetadata(video());
    fireEvent.click(screen.getByRole("checkbox", { name: "Contenido de marca pagado" }));
    await elegir("SELF_ONLY");
    expect(screen.getByText("El contenido de marca pagado no puede ser privado (solo yo).")).toBeTruthy();
    expect(enviar().disabled).toBe(true);
  });

  it("queues a consent, and a reopened dialog starts from the queued outcome", async () => {
    const leerEstado = vi.fn(() => Promise.resolve(estadoListo));
    const pub = publicacion({ leerEstadoPublicacion: leerEstado });
    const { encolado, unmount } = abrir(pub);
    await waitFor(() => expect(video()).toBeTruthy());
    fireEvent.loadedMetadata(video());
    await elegir("PUBLIC_TO_EVERYONE");
    fireEvent.click(enviar());
    expect(await screen.findByText("En la cola de publicación.")).toBeTruthy();
    expect(encolado).toHaveBeenCalledTimes(1);
    unmount();
    abrir(pub);
    expect(await screen.findByText("En la cola de publicación.")).toBeTruthy();
    await waitFor(() => expect(leerEstado).toHaveBeenCalledTimes(2));
    expect(screen.getByText("En la cola de publicación.")).toBeTruthy();
    expect(enviar().disabled).toBe(true);
  });

  it("resets the choices after a privacy_unavailable refusal", async () => {
    const pub = publicacion({
      consentirPublicacion: vi.fn(() =>
        Promise.resolve({
          ok: false as const,
          clase: "rechazado" as const,
          motivo: "x",
          codigo: "privacy_unavailable" as const,
        }),
      ),
    });
    abrir(pub);
    await waitFor(() => expect(video()).toBeTruthy());
    fireEvent.loadedMetadata(video());
    await elegir("PUBLIC_TO_EVERYONE");
    fireEvent.click(enviar());
    expect(await screen.findByText(/Las opciones de privacidad cambiaron/)).toBeTruthy();
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.getByRole("button", { name: "Volver a cargar" })).toBeTruthy();
  });

  it("never sends an unknown outcome again", async () => {
    const consentir = vi.fn(() => Promise.resolve({ ok: false as const, clase: "inesperado" as const, motivo: "x" }));
    const pub = publicacion({ consentirPublicacion: consentir });
    abrir(pub);
    await waitFor(() => expect(video()).toBeTruthy());
    fireEvent.loadedMetadata(video());
    await elegir("PUBLIC_TO_EVERYONE");
    fireEvent.click(enviar());
    expect(await screen.findAllByText(/No se sabe si la publicación entró en la cola/)).not.toHaveLength(0);
    fireEvent.click(screen.getByRole("checkbox", { name: "Acepto publicar este contenido en TikTok" }));
    expect(enviar().disabled).toBe(true);
    expect(consentir).toHaveBeenCalledTimes(1);
  });
});
