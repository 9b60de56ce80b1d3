// The plug-in's code comes whole from kv_plugin_objects; a module target needs one source.
