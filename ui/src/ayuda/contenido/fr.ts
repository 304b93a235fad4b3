import type { ContenidoAyuda } from "./tipos";

export const fr: ContenidoAyuda = {
  titulo: "Aide de Tirsa Dulvo",
  introduccion:
    "Un cours court pour que l'agent réponde, les solutions aux problèmes les plus courants et les réponses aux questions les plus fréquentes.",
  duracion: "Cours de base, environ 25 minutes",
  interfaz: {
    contenido: "Contenu du cours",
    progreso: "Votre progression",
    leccion: "Leçon",
    anterior: "Précédente",
    siguiente: "Suivante",
    marcar: "Marquer comme terminée",
    completada: "Terminée : annuler",
    resultado: "Comment savoir que c'est réussi",
    consejo: "Conseil",
    ejemplo: "Exemple",
    situacion: "La situation",
    comoTermina: "Comment ça se termine",
    antes: "Avant",
    ahora: "Avec Tirsa Dulvo",
    glosario: "Glossaire",
    glosarioIntro: "Les mots que vous verrez dans l'application et ce qu'ils veulent dire.",
    cursoCompleto: "Vous avez terminé le cours ! Vous savez tout ce qu'il faut pour travailler avec votre agent.",
    buscar: "Rechercher dans l'aide",
    buscarEjemplo: "Par exemple : WhatsApp, document, e-mail",
    limpiarBusqueda: "Effacer la recherche",
    sinResultados: "Rien trouvé avec ces mots. Essayez-en un autre.",
    resultados: "Résultats",
    secciones: {
      curso: "Cours",
      problemas: "Problèmes",
      preguntas: "Questions",
      atajos: "Raccourcis",
      glosario: "Glossaire",
      acerca: "À propos",
    },
    problemasIntro:
      "Cherchez ce que vous voyez et suivez les étapes dans l'ordre : la première ou la deuxième suffit souvent.",
    causa: "Pourquoi cela arrive",
    queHacer: "Que faire",
    preguntasIntro: "Ce que nous demandent le plus les commerces qui utilisent Tirsa Dulvo.",
    atajosIntro: "Les touches qui vous évitent des clics.",
    atajoTeclas: "Touches",
    atajoHace: "Action",
    atajoDonde: "Où",
    acercaIntro: "Tirsa Dulvo répond à vos clients avec un agent d'IA qui tourne sur cet ordinateur.",
    versionInstalada: "Version installée",
    actualizaciones:
      "L'application cherche les mises à jour à l'ouverture et vous prévient quand il y en a une. Vous pouvez aussi chercher maintenant.",
    buscarActualizaciones: "Rechercher des mises à jour",
    limites: "Ce qu'elle ne fait pas encore",
    avisarError: "Signaler une erreur ou proposer une amélioration",
    avisarErrorNota:
      "Votre message arrive directement à l'équipe de Tirsa Dulvo. Dites-nous ce que vous avez fait et ce que vous avez vu.",
    tipoResultado: {
      leccion: "Leçon",
      problema: "Problème",
      pregunta: "Question",
      atajo: "Raccourci",
      termino: "Terme",
    },
  },
  comparacion: {
    antes:
      "Vous répondiez à chaque message à la main, répétiez les mêmes prix et horaires toute la journée, et les messages de la nuit attendaient le matin.",
    ahora:
      "L'agent répond tout de suite avec les informations de votre commerce, vous passe les conversations qui demandent une personne, et vous suivez tout depuis une seule boîte.",
  },
  lecciones: [
    {
      id: "primeros-pasos",
      titulo: "Préparez la base en six étapes",
      resumen:
        "Le guide « Activez votre agent » vous mène à travers ce qu'il faut pour que l'agent réponde : l'installation, votre compte, les canaux, les documents, l'agent et le moteur d'IA.",
      pasos: [
        "Ouvrez « Agents » dans la barre du haut : le guide y est, avec son pourcentage d'avancement.",
        "Ouvrez chaque étape en attente et complétez-la ; le guide vérifie seul ce qui est déjà fait.",
        "Si une étape n'a pas pu être vérifiée, réessayez dans quelques minutes : cela ne veut pas dire qu'elle est fausse.",
        "Quand les six étapes sont faites, le guide vous invite à tester l'agent.",
      ],
      resultado: "Le guide affiche 100 % et « Opération », « Tester » et « Orvia » s'ouvrent.",
      consejo: "Inutile de tout faire d'un coup : le guide retient l'étape où vous vous êtes arrêté.",
    },
    {
      id: "canales",
      titulo: "Connectez les endroits où l'on vous écrit",
      resumen:
        "L'agent répond sur WhatsApp et, avec votre compte Tirsa, aussi sur Facebook, Instagram, TikTok et le chat de votre site.",
      pasos: [
        "Dans le guide, ouvrez l'étape des canaux et choisissez WhatsApp.",
        "Sur le téléphone du commerce, ouvrez WhatsApp, allez dans Appareils connectés et scannez le code affiché.",
        "Pour les réseaux, connectez votre compte Tirsa et suivez les étapes de chaque réseau.",
        "Regardez la barre du haut : le voyant WhatsApp passe au vert une fois connecté.",
      ],
      resultado: "Un message de test envoyé depuis un autre téléphone apparaît dans « Opération ».",
      consejo: "Utilisez un numéro que vous pouvez perdre : la connexion à WhatsApp n'est pas officielle.",
    },
    {
      id: "ensenar",
      titulo: "Apprenez-lui comment travaille votre commerce",
      resumen:
        "L'agent répond avec ce que vous lui donnez : le contexte du commerce, le parcours client et vos documents.",
      pasos: [
        "Dans les Paramètres, section Général, écrivez en quelques lignes ce que vous vendez, à qui et comment.",
        "Dans Customer Journey, racontez comment avance une vente, de la première question au paiement.",
        "Dans Documents, ajoutez vos listes de prix, vos conditions et vos questions fréquentes.",
        "Attendez que chaque document soit prêt avant de tester.",
      ],
      resultado: "Quand vous demandez un prix dans « Tester », l'agent répond avec celui de votre document.",
      ejemplo: {
        titulo: "Une boulangerie",
        situacion: "À onze heures du soir, un client demande si vous faites des gâteaux sans gluten.",
        resultado: "L'agent répond avec les parfums et les prix de la liste et propose de prendre la commande.",
      },
    },
    {
      id: "habilidades",
      titulo: "Configurez les Compétences de l'agent",
      resumen:
        "Les Compétences sont des tâches que l'agent sait faire en plus de parler, comme prendre un rendez-vous ou envoyer un fichier.",
      pasos: [
        "Dans les Paramètres, ouvrez Compétences.",
        "N'activez que celles dont votre commerce a besoin et remplissez ce que chacune demande.",
        "Pour envoyer des fichiers, ajoutez-les dans Fichiers à envoyer avec une description claire.",
        "Enregistrez et essayez chaque Compétence dans « Tester ».",
      ],
      resultado: "Dans « Tester », quand vous demandez un rendez-vous ou un catalogue, l'agent utilise la Compétence.",
      consejo: "Quelques Compétences bien réglées valent mieux que beaucoup à moitié.",
    },
    {
      id: "traspasos",
      titulo: "Décidez quand une personne intervient",
      resumen:
        "Certaines conversations demandent quelqu'un de votre équipe : une réclamation, une grosse vente ou une question que l'agent ne peut pas régler.",
      pasos: [
        "Dans les Paramètres, ouvrez la section des messages et écrivez quand l'agent doit passer la main.",
        "Indiquez le numéro WhatsApp ou l'adresse e-mail où recevoir l'avis.",
        "Enregistrez les changements.",
      ],
      resultado: "Quand la conversation est passée, vous recevez l'avis et elle est marquée dans la boîte.",
      ejemplo: {
        titulo: "Une réclamation",
        situacion: "Un client écrit que sa commande est arrivée cassée.",
        resultado: "L'agent s'excuse, annonce qu'une personne va s'en occuper, et vous recevez l'avis.",
      },
    },
    {
      id: "operacion",
      titulo: "Gérez le travail au quotidien",
      resumen:
        "« Opération » est la boîte où vous voyez toutes les conversations, celles de l'agent et celles qui attendent une personne.",
      pasos: [
        "Ouvrez « Opération » ; Ctrl + F cherche une conversation.",
        "Utilisez les filtres pour ne voir que celles qui attendent une réponse.",
        "Ouvrez une conversation pour la lire en entier et voir pourquoi l'agent a répondu ainsi.",
        "Pour répondre vous-même, intervenez : l'agent arrête de répondre dans cette conversation.",
      ],
      resultado: "Vous savez à tout moment quelles conversations attendent et qui s'en occupe.",
    },
    {
      id: "escribir",
      titulo: "Écrivez comme sur WhatsApp",
      resumen: "La barre d'écriture fonctionne comme celle de WhatsApp, avec quelques aides en plus.",
      pasos: [
        "Entrée envoie et Maj + Entrée va à la ligne.",
        "Tapez / au début pour utiliser vos réponses rapides.",
        "Utilisez le bouton des emojis, joignez des fichiers ou enregistrez une note vocale.",
        "Ce que vous laissez sans l'envoyer est gardé comme brouillon.",
      ],
      resultado: "Vous répondez plus vite, avec vos textes habituels.",
      consejo: "Enregistrez comme réponse rapide ce que vous écrivez plus de trois fois par semaine.",
    },
    {
      id: "probar-resolver",
      titulo: "Testez, ajustez et améliorez l'agent",
      resumen: "Dans « Tester », vous parlez à l'agent comme un client, sans que rien n'atteigne vos vrais clients.",
      pasos: [
        "Ouvrez « Tester » et posez les questions qu'on vous pose le plus.",
        "Si une réponse ne vous plaît pas, corrigez le document ou les instructions et testez à nouveau.",
        "Utilisez l'Ingénieur de l'agent pour demander des changements avec des mots simples.",
        "Dans la boîte, utilisez « Je vous aide ? » sur une vraie réponse pour l'améliorer.",
      ],
      resultado: "Les réponses de test disent ce que vous diriez.",
      ejemplo: {
        titulo: "Un vieux prix",
        situacion: "Dans « Tester », l'agent donne le prix de l'an dernier.",
        resultado: "Vous ajoutez la nouvelle liste, supprimez l'ancienne, et le test suivant donne le bon prix.",
      },
    },
    {
      id: "reportes",
      titulo: "Interrogez Orvia et recevez des rapports",
      resumen:
        "Orvia est votre analyste : elle répond aux questions sur vos conversations et vos clients avec les données de cet ordinateur.",
      pasos: [
        "Ouvrez « Orvia » et demandez, par exemple, combien de messages vous avez reçus cette semaine.",
        "Pour recevoir un résumé régulier, créez un rapport programmé sous le chat.",
        "Choisissez quand il part et quel e-mail ou WhatsApp le reçoit ; pour l'e-mail, configurez d'abord l'e-mail des avis.",
        "Utilisez « Envoyer maintenant » pour voir le résultat.",
      ],
      resultado: "Le rapport arrive à l'heure choisie tant que l'application est ouverte.",
    },
  ],
  problemas: [
    {
      id: "ia-no-contesta",
      sintoma: "Des messages arrivent et l'agent ne répond pas",
      causa:
        "Les réponses automatiques sont coupées, l'agent n'a pas de moteur d'IA disponible, ou une personne s'occupe de la conversation.",
      pasos: [
        "Regardez le voyant IA dans la barre du haut : s'il est éteint, activez les réponses automatiques.",
        "Ouvrez « Agents » et vérifiez l'étape du moteur : ChatGPT ou Claude doit être installé et connecté.",
        "Ouvrez la conversation : si une personne s'en occupe, rendez-la à l'agent.",
      ],
    },
    {
      id: "whatsapp-desconectado",
      sintoma: "WhatsApp ne reçoit plus de messages",
      causa: "Le téléphone a fermé la session connectée ou est resté longtemps hors ligne.",
      pasos: [
        "Vérifiez que le téléphone du commerce a internet et WhatsApp ouvert.",
        "Sur le téléphone, allez dans Appareils connectés et voyez si l'ordinateur est toujours listé.",
        "Sinon, ouvrez l'étape des canaux dans « Agents » et scannez de nouveau le code.",
      ],
    },
    {
      id: "qr-no-aparece",
      sintoma: "Le code pour connecter WhatsApp n'apparaît pas ou a expiré",
      causa: "Le code dure peu et se renouvelle ; sans internet il ne peut pas être créé.",
      pasos: [
        "Vérifiez la connexion internet de l'ordinateur.",
        "Fermez l'étape des canaux et rouvrez-la pour demander un nouveau code.",
        "Scannez-le dès qu'il apparaît, depuis Appareils connectés sur le téléphone.",
      ],
    },
    {
      id: "propio-numero",
      sintoma: "J'ai écrit au WhatsApp du commerce et rien ne s'est passé",
      causa: "Si vous écrivez depuis le numéro connecté lui-même, WhatsApp le prend pour votre propre message.",
      pasos: [
        "Essayez depuis un autre téléphone avec un autre numéro.",
        "Pour tester sans autre téléphone, utilisez « Tester ».",
      ],
    },
    {
      id: "redes-no-llegan",
      sintoma: "Les messages de Facebook, Instagram ou du chat du site n'arrivent pas",
      causa: "Ces canaux passent par votre compte Tirsa : la session a expiré ou la page n'a pas été connectée.",
      pasos: [
        "Dans les Paramètres, ouvrez « Connexion à Tirsa » et vérifiez que le compte est connecté.",
        "Reconnectez le réseau depuis le guide « Agents ».",
        "Pour le chat du site, vérifiez que le code est toujours sur votre page.",
      ],
    },
    {
      id: "documento-trabado",
      sintoma: "Un document reste sur « En préparation » ou « Échec »",
      causa: "Le fichier est abîmé, protégé par un mot de passe ou c'est une image difficile à lire.",
      pasos: [
        "Attendez quelques minutes : les longs documents prennent du temps.",
        "En cas d'échec, ouvrez le fichier sur l'ordinateur et vérifiez qu'il se lit bien.",
        "Supprimez-le et ajoutez-le de nouveau, de préférence en PDF avec du texte ou en texte simple.",
      ],
    },
    {
      id: "respuesta-desactualizada",
      sintoma: "L'agent répond avec un ancien prix ou une ancienne règle",
      causa: "Un ancien document est encore chargé ou les instructions gardent l'ancienne valeur.",
      pasos: [
        "Dans Documents, supprimez l'ancienne version et ajoutez la nouvelle.",
        "Cherchez les anciennes valeurs dans le contexte du commerce et le Customer Journey.",
        "Posez la même question dans « Tester ».",
      ],
    },
    {
      id: "correo-no-sale",
      sintoma: "Les avis ou les rapports n'arrivent pas par e-mail",
      causa:
        "L'e-mail des avis n'est pas configuré, le mot de passe a changé ou les messages vont dans les indésirables.",
      pasos: [
        "Dans les Paramètres, ouvrez « E-mail des avis » et utilisez le bouton d'essai.",
        "Si votre fournisseur le demande, utilisez un mot de passe d'application au lieu du mot de passe habituel.",
        "Cherchez les messages dans les indésirables et marquez-les comme sûrs.",
      ],
    },
    {
      id: "nota-voz-microfono",
      sintoma: "Je ne peux pas enregistrer de note vocale",
      causa: "L'ordinateur n'a pas de micro disponible ou le système ne laisse pas l'application l'utiliser.",
      pasos: [
        "Dans les réglages du son du système, vérifiez que le micro est branché et non coupé.",
        "Fermez les autres programmes qui utilisent le micro.",
        "Rouvrez l'application et réessayez.",
      ],
    },
    {
      id: "actualizacion-falla",
      sintoma: "La mise à jour ne se termine pas",
      causa: "Le téléchargement a été coupé ou le disque manque de place.",
      pasos: [
        "Vérifiez la connexion internet et l'espace libre sur le disque.",
        "Fermez l'application et rouvrez-la : la mise à jour est proposée de nouveau.",
        "Si l'échec continue, prévenez-nous depuis « Feedback ».",
      ],
    },
    {
      id: "cerrar-app",
      sintoma: "J'ai fermé l'application et les clients sont restés sans réponse",
      causa: "L'agent tourne sur cet ordinateur : application fermée, personne ne répond.",
      pasos: [
        "Rouvrez l'application : les messages en attente reçoivent une réponse à son retour.",
        "Dans les Paramètres, section de cet ordinateur, faites ouvrir l'application à l'ouverture de session.",
        "Empêchez l'ordinateur de se mettre en veille pendant les heures d'ouverture.",
      ],
    },
    {
      id: "lento",
      sintoma: "L'application est lente ou l'ordinateur chauffe",
      causa: "Préparer de gros documents et répondre à beaucoup de conversations à la fois sollicite l'ordinateur.",
      pasos: [
        "Attendez la fin de la préparation des nouveaux documents.",
        "Fermez les programmes inutiles pendant que vous travaillez.",
        "Si rien ne change, dites-nous depuis « Feedback » ce que vous faisiez.",
      ],
    },
  ],
  preguntas: [
    {
      id: "gratis",
      pregunta: "Combien coûte Tirsa Dulvo ?",
      respuesta:
        "L'application est gratuite. Vous payez votre abonnement à ChatGPT ou à Claude, le moteur d'IA de l'agent.",
    },
    {
      id: "un-agente",
      pregunta: "Puis-je avoir plus d'un agent ou plus d'un numéro ?",
      respuesta: "Non : un seul agent et un seul WhatsApp par ordinateur. Pour plus, il y a Tirsa Desk.",
    },
    {
      id: "donde-datos",
      pregunta: "Où sont gardées mes données et mes conversations ?",
      respuesta:
        "Sur cet ordinateur, dans un fichier chiffré. La clé est gardée dans le trousseau du système, pas à côté du fichier.",
    },
    {
      id: "app-cerrada",
      pregunta: "Répond-elle si je ferme l'application ou éteins l'ordinateur ?",
      respuesta:
        "Non. L'agent ne répond que l'application ouverte ; ce qui arrive entre-temps reçoit une réponse à la réouverture.",
    },
    {
      id: "otra-computadora",
      pregunta: "Puis-je l'utiliser sur deux ordinateurs à la fois ?",
      respuesta: "Pas avec le même WhatsApp : le numéro est lié à un ordinateur et les données y vivent.",
    },
    {
      id: "que-ve-ia",
      pregunta: "Quelles informations voient ChatGPT ou Claude ?",
      respuesta:
        "Ce qu'il faut pour répondre : la conversation, les instructions de l'agent et les passages de vos documents utiles à cette réponse.",
    },
    {
      id: "parar-todo",
      pregunta: "Comment arrêter l'agent tout de suite ?",
      respuesta:
        "Coupez les réponses automatiques avec le voyant IA de la barre du haut. Elles reprennent quand vous le rallumez.",
    },
    {
      id: "persona-vuelve",
      pregunta: "J'ai passé une conversation à une personne. Revient-elle seule à l'agent ?",
      respuesta: "Non. Elle reste à la personne jusqu'à ce que vous la rendiez à l'agent depuis la conversation.",
    },
    {
      id: "idioma-tema",
      pregunta: "Comment changer la langue ou passer au thème sombre ?",
      respuesta: "Avec les boutons de langue et de thème de la barre du haut. L'application retient votre choix.",
    },
    {
      id: "imagenes-audio-cliente",
      pregunta: "L'agent comprend-il les photos et les audios des clients ?",
      respuesta:
        "Pas encore : il répond au texte. Quand une photo ou un audio arrive, mieux vaut qu'une personne le regarde.",
    },
    {
      id: "windows-mac",
      pregunta: "Fonctionne-t-elle sur Windows et Mac ?",
      respuesta: "Cette version est pour Linux. Renseignez-vous sur le site de Tirsa pour les autres ordinateurs.",
    },
    {
      id: "avisar-error",
      pregunta: "J'ai trouvé une erreur. Qui prévenir ?",
      respuesta:
        "Passez par « Feedback » dans la barre du haut : le message arrive directement à l'équipe de l'application.",
    },
  ],
  atajos: [
    { teclas: ["Enter"], hace: "Envoie le message", donde: "Barre d'écriture, « Tester », « Orvia » et l'ingénieur" },
    { teclas: ["Shift", "Enter"], hace: "Retour à la ligne sans envoyer", donde: "Barre d'écriture et « Tester »" },
    { teclas: ["/"], hace: "Ouvre les réponses rapides", donde: "Barre d'écriture, au début du texte" },
    {
      teclas: ["↑ ↓"],
      hace: "Parcourt les réponses rapides et les résultats",
      donde: "Liste des réponses rapides ouverte",
    },
    {
      teclas: ["↑ ↓"],
      hace: "Passe à la conversation ou au message au-dessus ou en dessous ; Début et Fin vont au premier et au dernier",
      donde: "Liste des conversations et messages du chat",
    },
    {
      teclas: ["Esc"],
      hace: "Ferme la fenêtre, le menu ou la liste ouverte",
      donde: "Paramètres, fenêtres, emojis, filtres",
    },
    { teclas: ["Esc"], hace: "Efface la recherche ; recherche vide, ferme la fenêtre", donde: "Cette aide" },
    { teclas: ["Tab"], hace: "Passe au bouton ou au champ suivant", donde: "Toute l'application" },
    {
      teclas: ["← →"],
      hace: "Change d'onglet",
      donde: "Onglets de la boîte, de cette aide et de l'ingénieur, et boutons de chaque conversation de la liste",
    },
    {
      teclas: ["Mod", "F"],
      hace: "Ouvre la recherche des conversations",
      donde: "« Opération », avec la boîte affichée",
    },
    { teclas: ["Mod", ","], hace: "Ouvre les Paramètres", donde: "Toute l'application" },
    { teclas: ["F1"], hace: "Ouvre cette aide", donde: "Toute l'application" },
    { teclas: ["Mod", "+"], hace: "Agrandit le texte (retenu à la prochaine ouverture)", donde: "Toute l'application" },
    { teclas: ["Mod", "-"], hace: "Réduit le texte", donde: "Toute l'application" },
    { teclas: ["Mod", "0"], hace: "Revient à la taille réelle du texte", donde: "Toute l'application" },
  ],
  limites: [
    "L'agent ne répond que l'application ouverte. Si vous fermez Tirsa Dulvo ou si l'ordinateur s'éteint, les messages restent sans réponse jusqu'à la réouverture.",
    "La connexion à WhatsApp passe par un canal non officiel. WhatsApp peut bloquer le numéro : utilisez un numéro que vous pouvez perdre.",
    "Un seul agent et un seul WhatsApp par ordinateur. Pour plus, Tirsa Desk.",
    "L'agent répond au texte : il ne comprend pas encore les photos ni les audios des clients.",
    "Les notes vocales ne partent que par WhatsApp.",
  ],
  glosario: [
    { termino: "Agent", explicacion: "L'assistant d'IA qui répond à vos clients au nom de votre commerce." },
    {
      termino: "Réponses automatiques (IA)",
      explicacion: "L'interrupteur qui laisse répondre l'agent. Coupé, rien ne répond seul.",
    },
    {
      termino: "Canal",
      explicacion: "Un endroit d'où l'on vous écrit : WhatsApp, Facebook, Instagram, TikTok ou votre site.",
    },
    { termino: "Conversation", explicacion: "Tous les messages avec un client sur un canal." },
    {
      termino: "Intervenir",
      explicacion: "Prendre une conversation pour répondre vous-même ; l'agent y arrête de répondre.",
    },
    {
      termino: "Document",
      explicacion: "Un de vos fichiers (prix, conditions, catalogue) dont l'agent tire ses réponses.",
    },
    { termino: "Customer Journey", explicacion: "Les étapes d'un client, de la première question à l'achat." },
    {
      termino: "Passer à une personne",
      explicacion: "Quand l'agent laisse la conversation à quelqu'un de votre équipe et vous prévient.",
    },
    { termino: "Relance", explicacion: "Un message que l'agent envoie seul à un client qui ne répond plus." },
    {
      termino: "Compétence",
      explicacion: "Une tâche en plus que l'agent sait faire, comme prendre un rendez-vous ou envoyer un fichier.",
    },
    {
      termino: "Réponse rapide",
      explicacion: "Un texte enregistré que vous insérez en tapant / dans la barre d'écriture.",
    },
    { termino: "Étiquette", explicacion: "Une marque de couleur pour classer conversations et contacts." },
    { termino: "Analyse de l'agent", explicacion: "L'explication de pourquoi l'agent a répondu ce qu'il a répondu." },
    {
      termino: "Ingénieur de l'agent",
      explicacion: "Un assistant qui change les réglages de l'agent d'après ce que vous demandez en mots simples.",
    },
    {
      termino: "Orvia",
      explicacion: "L'analyste qui répond aux questions sur votre activité et envoie des rapports programmés.",
    },
    {
      termino: "Connexion à Tirsa",
      explicacion: "Votre compte dans le cloud de Tirsa, nécessaire pour les réseaux sociaux et le chat du site.",
    },
  ],
};
