name = "ReloadBase";
