-- The business's outgoing e-mail account. The password is only ever stored sealed: the column takes nothing that
-- does not begin with the envelope's signature and version.

-- up

CREATE TABLE dulvo_correo (
  id TEXT PRIMARY KEY CHECK (id = 'local'),
  servidor TEXT NOT NULL CHECK (length(servidor) > 0 AND servidor = trim(servidor, char(9, 10, 11, 12, 13, 32)) AND servidor = lower(servidor)),
  puerto INTEGER NOT NULL CHECK (puerto BETWEEN 1 AND 65535),
  seguridad TEXT NOT NULL CHECK (seguridad IN ('tls', 'starttls', 'ninguna')),
  usuario TEXT NOT NULL CHECK (length(usuario) > 0 AND usuario = trim(usuario, char(9, 10, 11, 12, 13, 32))),
  remitente TEXT NOT NULL CHECK (length(remitente) > 0 AND remitente = trim(remitente, char(9, 10, 11, 12, 13, 32)) AND remitente = lower(remitente)),
  nombre TEXT NOT NULL DEFAULT '',
  aviso_a TEXT NOT NULL CHECK (length(aviso_a) > 0 AND aviso_a = trim(aviso_a, char(9, 10, 11, 12, 13, 32)) AND aviso_a = lower(aviso_a)),
  contrasena_sobre BLOB CHECK (contrasena_sobre IS NULL OR ( length(contrasena_sobre) >= 36 AND hex(substr(contrasena_sobre, 1, 8)) = '8B544C5250001A01' )),
  probado_en TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_correo
