// The channel child as canal.mjs runs it, with the folder-driven fake socket in place of WhatsApp (see
// socket_falso.mjs for the commands it takes from <carpeta>/socket-falso/entrada/); like the shipped child, it loads
// the library only once its port is handed over.
import { arrancarCanal, ladoDiferido } from '../../../Resources/sidecar/canal-control.mjs';

arrancarCanal((ctx) =>
  ladoDiferido(async () => {
    const [{ crearLadoWhatsApp }, falso] = await Promise.all([
      import('../../../Resources/sidecar/canal-whatsapp.mjs'),
      import('./socket_falso.mjs'),
    ]);
    const { crearSocket, descargar } = falso.crearSocketFalsoDeCarpeta(ctx.carpeta);
    const { proto, DisconnectReason, initAuthCreds, BufferJSON } = falso;
    const lado = crearLadoWhatsApp(ctx, { crearSocket, descargar, proto, DisconnectReason, initAuthCreds, BufferJSON });
    // The owner opens the linking at once, so that the folder's phone always has a socket to link: the program's own
    // request, made once per child, may go unanswered while the library loads on a loaded machine.
    lado.vincular();
    return lado;
  }),
);
