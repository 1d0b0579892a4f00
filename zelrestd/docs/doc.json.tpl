{
    "schemes": {{ marshal .Schemes }},
    "swagger": "2.0",
    "info": {
        "description": "{{escape .Description}}",
        "title": "{{.Title}}",
        "version": "{{.Version}}"
    },
    "host": "{{.Host}}",
    "basePath": "{{.BasePath}}",
    "paths": {
        "/cluster": {
            "get": {
                "tags": [
                    "cluster"
                ],
                "summary": "Get cluster info",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/cluster.ClusterResp"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/cluster/res": {
            "get": {
                "tags": [
                    "cluster"
                ],
                "summary": "Get cluster shared resources",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "boolean",
                        "description": "Shared resources only",
                        "default": "false",
                        "name": "shared",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/cluster.ClusterResListResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/cmd/run": {
            "post": {
                "tags": [
                    "cmd"
                ],
                "summary": "Run a command",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/cmd.CmdRun"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/cmd.RunCommandResponse"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/file/download/{file_name}": {
            "get": {
                "tags": [
                    "file"
                ],
                "summary": "Download a file or workdir",
                "description": "Download a file or a work directory (as an archive), for example: curl -H \"Authorization: Bearer \u003ctoken\u003e\" -o out.txt \u003cbase\u003e/file/download/out.txt?workdir=/home/user; all with workdir gives the directory as a tar.gz",
                "produces": [
                    "application/octet-stream"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "file_name",
                        "name": "file_name",
                        "in": "path",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "Directory",
                        "name": "workdir",
                        "in": "query"
                    },
                    {
                        "type": "boolean",
                        "description": "Remove the working directory after a download of all",
                        "name": "rmworkdir",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "type": "string"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/file/upload": {
            "post": {
                "tags": [
                    "file"
                ],
                "summary": "Upload files to workdir or user home directory",
                "description": "Upload files in a multipart form, for example: curl -H \"Authorization: Bearer \u003ctoken\u003e\" -F \"file=@a.txt\" \"\u003cbase\u003e/file/upload?workdir=/home/user/run1\u0026extract=false\"",
                "consumes": [
                    "multipart/form-data"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "file",
                        "description": "A file to upload",
                        "required": true,
                        "name": "file",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Target directory",
                        "name": "workdir",
                        "in": "query"
                    },
                    {
                        "type": "boolean",
                        "description": "Unpack uploaded archives",
                        "name": "extract",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/file.FileResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/hgroup/addmember": {
            "post": {
                "tags": [
                    "hostgroup"
                ],
                "summary": "Add new member to an existing host group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupInfo"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/hgroup/create": {
            "post": {
                "tags": [
                    "hostgroup"
                ],
                "summary": "Create a new host group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupInfo"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/hgroup/delete/{hg_name}": {
            "post": {
                "tags": [
                    "hostgroup"
                ],
                "summary": "Delete an existing host group",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "hg_name",
                        "name": "hg_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/hgroup/delmember": {
            "post": {
                "tags": [
                    "hostgroup"
                ],
                "summary": "Delete member from an existing host group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupInfo"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/hgroup/{hg_name}": {
            "get": {
                "tags": [
                    "hostgroup"
                ],
                "summary": "Get host group info",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "hg_name",
                        "name": "hg_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Host group not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/hgroups": {
            "get": {
                "tags": [
                    "hostgroup"
                ],
                "summary": "Get host group list",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/hgroup.HostGroupListRes"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/host/{host_name}": {
            "get": {
                "tags": [
                    "host"
                ],
                "summary": "Get host info",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "host_name",
                        "name": "host_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/host.HostRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Host not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/hosts": {
            "get": {
                "tags": [
                    "host"
                ],
                "summary": "Get host list",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/host.HostListRes"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/job/kill/{job_id}": {
            "post": {
                "tags": [
                    "job"
                ],
                "summary": "Kill a running job",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "job_id",
                        "name": "job_id",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Job not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/job/output/{job_id}": {
            "get": {
                "tags": [
                    "job"
                ],
                "summary": "Get job standard output and standard error output",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "job_id",
                        "name": "job_id",
                        "in": "path",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "The first line to answer",
                        "name": "start_line",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/job.JobResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Job not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/job/resume/{job_id}": {
            "post": {
                "tags": [
                    "job"
                ],
                "summary": "Resume a stopped job",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "job_id",
                        "name": "job_id",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Job not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/job/stop/{job_id}": {
            "post": {
                "tags": [
                    "job"
                ],
                "summary": "Stop a running job",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "job_id",
                        "name": "job_id",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Job not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/job/submit": {
            "post": {
                "tags": [
                    "job"
                ],
                "summary": "Submit a new job",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/job.JobSubmission"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/job.JobSubResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/job/{job_id}": {
            "get": {
                "tags": [
                    "job"
                ],
                "summary": "Get job info",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "job_id",
                        "name": "job_id",
                        "in": "path",
                        "required": true
                    },
                    {
                        "type": "boolean",
                        "description": "Ask for the job's last message",
                        "name": "msg",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/job.JobResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Job not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/jobs": {
            "get": {
                "tags": [
                    "job"
                ],
                "summary": "Get job list",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "Whose jobs; all for every user",
                        "name": "user",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Execution host",
                        "name": "host",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Job name",
                        "name": "name",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Queue name",
                        "name": "queue",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Project name",
                        "name": "project",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Application profile",
                        "name": "app",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Job status",
                        "enum": [
                            "run",
                            "wait",
                            "stop",
                            "finish",
                            "unfinish",
                            "all"
                        ],
                        "name": "status",
                        "in": "query"
                    },
                    {
                        "type": "boolean",
                        "description": "Ask for the jobs' last messages",
                        "name": "msg",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Job identifiers separated by ,",
                        "name": "id",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "A search expression",
                        "name": "search",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/job.JobListResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Job not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/limits": {
            "get": {
                "tags": [
                    "limit"
                ],
                "summary": "Get limit list",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/limit.LimitListResp"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/login": {
            "post": {
                "tags": [
                    "auth"
                ],
                "description": "Logs user into the system",
                "consumes": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/auth.AuthReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/auth.TokenResp"
                        }
                    },
                    "400": {
                        "description": "Invalid username/password supplied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/param/modify": {
            "post": {
                "tags": [
                    "param"
                ],
                "summary": "Modify parameters",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/param.ParameterInfo"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/param.ParamResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/params": {
            "get": {
                "tags": [
                    "param"
                ],
                "summary": "Get parameters",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/param.ParamResp"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/queue/create": {
            "post": {
                "tags": [
                    "queue"
                ],
                "summary": "Create a queue",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/queue.QueueConf"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/queue.QueueResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/queue/delete/{queue_name}": {
            "post": {
                "tags": [
                    "queue"
                ],
                "summary": "Delete a queue",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "queue_name",
                        "name": "queue_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Interal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/queue/modify": {
            "post": {
                "tags": [
                    "queue"
                ],
                "summary": "Modify a queue",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/queue.QueueConf"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/queue.QueueResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/queue/{queue_name}": {
            "get": {
                "tags": [
                    "queue"
                ],
                "summary": "Get queue info",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "queue_name",
                        "name": "queue_name",
                        "in": "path",
                        "required": true
                    },
                    {
                        "type": "boolean",
                        "description": "Replace user groups by their members",
                        "default": "true",
                        "name": "uextend",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/queue.QueueResp"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Queue not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/queues": {
            "get": {
                "tags": [
                    "queue"
                ],
                "summary": "Get queue list",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "User name",
                        "name": "user",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "Host name",
                        "name": "host",
                        "in": "query"
                    },
                    {
                        "type": "boolean",
                        "description": "Replace user groups by their members",
                        "default": "true",
                        "name": "uextend",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/queue.QueueListResp"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Queue not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/res": {
            "get": {
                "tags": [
                    "res"
                ],
                "summary": "Get resource configuration",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/res.ResConfListResp"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/revoke": {
            "post": {
                "tags": [
                    "auth"
                ],
                "description": "Revoke the token",
                "consumes": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/auth.RevokeReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Invalid username/password supplied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/addmember": {
            "post": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Add members into an existing user group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgModifyMembersReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/admin": {
            "post": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Update admin into an existing user group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgModifyAdminReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/create": {
            "post": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Create a user group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/ugroup.UserGroupSpec"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/delete/{ug_name}": {
            "post": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Delete a user group",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "ug_name",
                        "name": "ug_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/delmember": {
            "post": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Delete members from an existing user group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgModifyMembersReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/grouplimit": {
            "post": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Update group limit into an existing user group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgModifyGroupLimitReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/userlimit": {
            "post": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Update user limit into an existing user group",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgModifyUserLimitReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "403": {
                        "description": "Permission denied",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroup/{ug_name}": {
            "get": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Get user group info",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "ug_name",
                        "name": "ug_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoRes"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "User group not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/ugroups": {
            "get": {
                "tags": [
                    "usergroup"
                ],
                "summary": "Get user group list",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/ugroup.UgInfoListRes"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/user/create": {
            "post": {
                "tags": [
                    "user"
                ],
                "summary": "Create new user",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/user.UserCreateReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/user.UserRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/user/delete/{user_name}": {
            "post": {
                "tags": [
                    "user"
                ],
                "summary": "Delete a user",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "user_name",
                        "name": "user_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/user/modify": {
            "post": {
                "tags": [
                    "user"
                ],
                "summary": "Modify an existing user",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/user.UserModifyReq"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/user.UserRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/user/{user_name}": {
            "get": {
                "tags": [
                    "user"
                ],
                "summary": "Get user info",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "user_name",
                        "name": "user_name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/user.UserRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "User not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/users": {
            "get": {
                "tags": [
                    "user"
                ],
                "summary": "Get user list",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/user.UserListRes"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/vis/submit": {
            "post": {
                "tags": [
                    "vis"
                ],
                "summary": "Submit remote visualization job.",
                "description": "Submit a remote visualization job. Examples: a VNC desktop: {\"type\": \"vnc\", \"command\": \"desktop\"}; a VNC desktop with two slots and a project: {\"type\": \"vnc\", \"command\": \"desktop\", \"jobProperties\": {\"minNumSlots\": 2, \"project\": \"design\"}}; a DCV application with output and error files named after the job number: {\"type\": \"dcv\", \"command\": \"/opt/cad/bin/cad\", \"jobProperties\": {\"outFile\": \"cad.%J.out\", \"errFile\": \"cad.%J.err\"}}; an rdp_web Windows application in a Windows queue: {\"type\": \"rdp_web\", \"command\": \"\\\"C:\\\\Program Files\\\\Editor\\\\editor.exe\\\"\", \"rdpWebProperties\": {\"geometry\": \"1920X1080\"}, \"jobProperties\": {\"queue\": \"windows\"}}; an rdp application whose final program differs: {\"type\": \"rdp\", \"command\": \"C:\\\\apps\\\\start.bat\", \"rdpProperties\": {\"runCmd\": \"C:\\\\apps\\\\main.exe\"}}. An rdp job needs the RDP agent program on the client host.",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "description": "Request body",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/vis.VisSubmission"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/vis.VisSubResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        },
        "/vis/url/{job_id}": {
            "get": {
                "tags": [
                    "vis"
                ],
                "summary": "Get remote visualization access URL",
                "produces": [
                    "application/json"
                ],
                "parameters": [
                    {
                        "type": "string",
                        "default": "Bearer \u003cAdd token here\u003e",
                        "description": "Token with Bearer started",
                        "name": "Authorization",
                        "in": "header",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "job_id",
                        "name": "job_id",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Success",
                        "schema": {
                            "$ref": "#/definitions/vis.VisUrlResp"
                        }
                    },
                    "400": {
                        "description": "Bad request",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "401": {
                        "description": "Unauthorized user",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "404": {
                        "description": "Job not found",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    },
                    "503": {
                        "description": "Service unavailable",
                        "schema": {
                            "$ref": "#/definitions/response.Response"
                        }
                    }
                }
            }
        }
    },
    "definitions": {
        "auth.AuthReq": {
            "type": "object",
            "properties": {
                "notExpire": {
                    "type": "integer",
                    "description": "Non-zero for a token that stays valid for ten years"
                },
                "password": {
                    "type": "string",
                    "description": "Password"
                },
                "username": {
                    "type": "string",
                    "description": "User name"
                }
            },
            "required": [
                "password",
                "username"
            ]
        },
        "auth.RevokeReq": {
            "type": "object",
            "properties": {
                "password": {
                    "type": "string",
                    "description": "Password"
                },
                "token": {
                    "type": "string",
                    "description": "The token to revoke"
                },
                "username": {
                    "type": "string",
                    "description": "User name"
                }
            },
            "required": [
                "password",
                "token",
                "username"
            ]
        },
        "auth.Token": {
            "type": "object",
            "properties": {
                "token": {
                    "type": "string",
                    "description": "The token"
                },
                "userName": {
                    "type": "string",
                    "description": "User name"
                }
            }
        },
        "auth.TokenResp": {
            "type": "object",
            "properties": {
                "token": {
                    "$ref": "#/definitions/auth.Token"
                }
            }
        },
        "cluster.ClusterInfoResponse": {
            "type": "object",
            "properties": {
                "clusterName": {
                    "type": "string"
                },
                "clusterType": {
                    "type": "string"
                },
                "masterName": {
                    "type": "string",
                    "description": "Master host name"
                },
                "admins": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "Cluster administrators"
                },
                "nServers": {
                    "type": "integer",
                    "description": "Number of hosts in cluster"
                },
                "nSharedFS": {
                    "type": "integer",
                    "description": "Number of shared file system"
                },
                "sharedFS": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/cluster.SharedFsInfo"
                    },
                    "description": "Shared file system information"
                },
                "version": {
                    "type": "string"
                },
                "releaseDate": {
                    "type": "string"
                }
            }
        },
        "cluster.ClusterResListResp": {
            "type": "object",
            "properties": {
                "clusterRes": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/cluster.ClusterResResponse"
                    }
                },
                "total": {
                    "type": "integer"
                }
            }
        },
        "cluster.ClusterResResponse": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string"
                },
                "usable": {
                    "type": "string"
                },
                "reserved": {
                    "type": "string"
                },
                "hosts": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    }
                },
                "cluster": {
                    "type": "string"
                }
            }
        },
        "cluster.ClusterResp": {
            "type": "object",
            "properties": {
                "cluster": {
                    "$ref": "#/definitions/cluster.ClusterInfoResponse"
                }
            }
        },
        "cluster.SharedFsInfo": {
            "type": "object",
            "properties": {
                "server": {
                    "type": "string"
                },
                "mountPoint": {
                    "type": "string"
                },
                "totalGB": {
                    "type": "number"
                },
                "freeGB": {
                    "type": "number"
                }
            }
        },
        "cmd.CmdRun": {
            "type": "object",
            "required": [
                "command"
            ],
            "properties": {
                "command": {
                    "type": "string"
                },
                "envs": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    }
                },
                "cwd": {
                    "type": "string"
                }
            }
        },
        "cmd.RunCommandResponse": {
            "type": "object",
            "properties": {
                "Output": {
                    "type": "string"
                }
            }
        },
        "file.FileResp": {
            "type": "object",
            "properties": {
                "file": {
                    "$ref": "#/definitions/file.FileResponse"
                }
            }
        },
        "file.FileResponse": {
            "type": "object",
            "properties": {
                "path": {
                    "type": "string"
                }
            }
        },
        "hgroup.HostGroupInfo": {
            "type": "object",
            "properties": {
                "group": {
                    "type": "string",
                    "description": "Host group name"
                },
                "members": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "Member hosts"
                }
            },
            "required": [
                "group",
                "members"
            ]
        },
        "hgroup.HostGroupListRes": {
            "type": "object",
            "properties": {
                "host_groups": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/hgroup.HostGroupInfo"
                    }
                },
                "total": {
                    "type": "integer",
                    "description": "Number of host groups"
                }
            }
        },
        "hgroup.HostGroupRes": {
            "type": "object",
            "properties": {
                "host_group": {
                    "$ref": "#/definitions/hgroup.HostGroupInfo"
                }
            }
        },
        "host.CpuInfo": {
            "type": "object",
            "properties": {
                "model": {
                    "type": "string",
                    "description": "Host model"
                },
                "sockets": {
                    "type": "integer",
                    "description": "Sockets"
                },
                "coresPerSocket": {
                    "type": "integer",
                    "description": "Cores per socket"
                },
                "utilization": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/host.CpuUt"
                    },
                    "description": "Utilisation per CPU"
                }
            }
        },
        "host.CpuUt": {
            "type": "object",
            "properties": {
                "id": {
                    "type": "integer",
                    "description": "CPU number"
                },
                "ut": {
                    "type": "number",
                    "description": "Utilisation, a fraction of 1"
                }
            }
        },
        "host.GpuInfo": {
            "type": "object",
            "properties": {
                "id": {
                    "type": "integer",
                    "description": "GPU number"
                },
                "model": {
                    "type": "string",
                    "description": "GPU model"
                },
                "totalMemory": {
                    "type": "integer",
                    "description": "Memory"
                },
                "freeMemory": {
                    "type": "integer",
                    "description": "Free memory"
                },
                "usage": {
                    "type": "number",
                    "description": "Allocation by the scheduler"
                },
                "temperature": {
                    "type": "integer",
                    "description": "Temperature"
                },
                "gpuUt": {
                    "type": "number",
                    "description": "Utilisation, a fraction of 1"
                },
                "memUt": {
                    "type": "number",
                    "description": "Memory utilisation, a fraction of 1"
                }
            }
        },
        "host.HostInfoResponse": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string",
                    "description": "Host name"
                },
                "ipAddr": {
                    "type": "string",
                    "description": "IP address"
                },
                "status": {
                    "type": "string",
                    "description": "Host status"
                },
                "closeMsg": {
                    "type": "string",
                    "description": "Control message of a closed host"
                },
                "cluster": {
                    "type": "string",
                    "description": "Cluster name"
                },
                "hostType": {
                    "type": "string",
                    "description": "Host type"
                },
                "hGroup": {
                    "type": "string",
                    "description": "Host groups holding the host, separated by blanks"
                },
                "cpu": {
                    "type": "string",
                    "description": "Number of CPUs"
                },
                "gpu": {
                    "type": "string",
                    "description": "Number of GPUs"
                },
                "mem": {
                    "type": "string",
                    "description": "Available memory in megabytes followed by M, or -"
                },
                "maxJobs": {
                    "type": "integer",
                    "description": "Job slot maximum, -1 when unlimited"
                },
                "nJobs": {
                    "type": "integer",
                    "description": "Jobs"
                },
                "nRun": {
                    "type": "integer",
                    "description": "Running jobs"
                },
                "nUStop": {
                    "type": "integer",
                    "description": "User-suspended jobs"
                },
                "nSStop": {
                    "type": "integer",
                    "description": "System-suspended jobs"
                },
                "nRsv": {
                    "type": "integer",
                    "description": "Reserved slots"
                },
                "usedMem": {
                    "type": "number",
                    "description": "Used memory in gigabytes"
                },
                "maxMem": {
                    "type": "number",
                    "description": "Memory in gigabytes"
                },
                "memUt": {
                    "type": "number",
                    "description": "Memory utilisation, a fraction of 1"
                },
                "maxSwap": {
                    "type": "number",
                    "description": "Swap in gigabytes"
                },
                "swapUt": {
                    "type": "number",
                    "description": "Swap utilisation, a fraction of 1"
                },
                "slotUt": {
                    "type": "number",
                    "description": "Slot utilisation, a fraction of 1"
                },
                "load": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/host.HostLoad"
                    },
                    "description": "Load indices"
                },
                "tags": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "Resource names of the host"
                },
                "cpuBind": {
                    "type": "boolean",
                    "description": "The host binds CPUs"
                },
                "cpuInfo": {
                    "$ref": "#/definitions/host.CpuInfo"
                },
                "gpuInfo": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/host.GpuInfo"
                    },
                    "description": "GPUs"
                },
                "netIO": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/host.NetIo"
                    },
                    "description": "Network throughput"
                },
                "localDiskIO": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/host.LocalDiskIo"
                    },
                    "description": "Disk throughput"
                }
            }
        },
        "host.HostListRes": {
            "type": "object",
            "properties": {
                "hosts": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/host.HostInfoResponse"
                    }
                },
                "total": {
                    "type": "integer",
                    "description": "Number of hosts"
                }
            }
        },
        "host.HostLoad": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string",
                    "description": "Load index"
                },
                "values": {
                    "type": "number",
                    "description": "Value of the index"
                }
            }
        },
        "host.HostRes": {
            "type": "object",
            "properties": {
                "host": {
                    "$ref": "#/definitions/host.HostInfoResponse"
                }
            }
        },
        "host.LocalDiskIo": {
            "type": "object",
            "properties": {
                "device": {
                    "type": "string",
                    "description": "Disk device"
                },
                "readKBps": {
                    "type": "number",
                    "description": "Read kilobytes per second"
                },
                "writeKBps": {
                    "type": "number",
                    "description": "Written kilobytes per second"
                }
            }
        },
        "host.NetIo": {
            "type": "object",
            "properties": {
                "device": {
                    "type": "string",
                    "description": "Network device"
                },
                "recvKBps": {
                    "type": "number",
                    "description": "Received kilobytes per second"
                },
                "sendKBps": {
                    "type": "number",
                    "description": "Sent kilobytes per second"
                }
            }
        },
        "job.JobInfoResponse": {
            "type": "object",
            "properties": {
                "jobId": {
                    "type": "integer",
                    "description": "job number of the binding's JobID"
                },
                "jobIndex": {
                    "type": "integer",
                    "description": "array index of the binding's JobID (0 for a job that is no array element)"
                },
                "jobSpec": {
                    "$ref": "#/definitions/job.JobSubmission"
                },
                "cluster": {
                    "type": "string",
                    "description": "cluster name"
                },
                "user": {
                    "type": "string",
                    "description": "job owner"
                },
                "status": {
                    "type": "integer",
                    "description": "the batch status bits of the job"
                },
                "statusString": {
                    "type": "string",
                    "description": "status word"
                },
                "execHosts": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "execution hosts (a copy of the list)"
                },
                "submitHost": {
                    "type": "string",
                    "description": "submission host"
                },
                "submitTime": {
                    "type": "integer",
                    "description": "seconds since the epoch"
                },
                "startTime": {
                    "type": "integer",
                    "description": "seconds since the epoch"
                },
                "endTime": {
                    "type": "integer",
                    "description": "seconds since the epoch"
                },
                "exitCode": {
                    "type": "integer",
                    "description": "exit code"
                },
                "exitStatusString": {
                    "type": "string",
                    "description": "exit status text"
                },
                "endReason": {
                    "type": "string",
                    "description": "reason of the job's end"
                },
                "waitReason": {
                    "type": "string",
                    "description": "the binding's list of wait reasons joined with single blanks; only when that list is not empty"
                },
                "cpuTime": {
                    "type": "number",
                    "description": "CPU seconds"
                },
                "runTime": {
                    "type": "integer",
                    "description": "run time in seconds"
                },
                "actualMaxRunTime": {
                    "type": "integer",
                    "description": "the binding's ActualMaxRunTime: the run limit in force, in minutes"
                },
                "msg": {
                    "$ref": "#/definitions/job.JobMsg"
                },
                "mem": {
                    "type": "number",
                    "description": "memory in use in gigabytes"
                },
                "cpuUsage": {
                    "type": "number",
                    "description": "CPU usage ratio"
                },
                "reqMemGB": {
                    "type": "number",
                    "description": "requested memory in gigabytes"
                },
                "numPids": {
                    "type": "integer",
                    "description": "the number of process ids over all process groups of the usage record; only when the usage record lists process groups"
                }
            }
        },
        "job.JobListResp": {
            "type": "object",
            "properties": {
                "jobs": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/job.JobInfoResponse"
                    }
                },
                "total": {
                    "type": "integer"
                }
            }
        },
        "job.JobMsg": {
            "type": "object",
            "properties": {
                "time": {
                    "type": "integer",
                    "description": "seconds since the epoch"
                },
                "msg": {
                    "type": "string"
                }
            }
        },
        "job.JobResp": {
            "type": "object",
            "properties": {
                "job": {
                    "$ref": "#/definitions/job.JobInfoResponse"
                }
            }
        },
        "job.JobSubResp": {
            "type": "object",
            "properties": {
                "job": {
                    "$ref": "#/definitions/job.JobSubmissionResponse"
                }
            }
        },
        "job.JobSubmission": {
            "type": "object",
            "properties": {
                "command": {
                    "type": "string",
                    "description": "the job's command (required)"
                },
                "jobName": {
                    "type": "string",
                    "description": "job name; the command when empty"
                },
                "jobDescription": {
                    "type": "string",
                    "description": "job description"
                },
                "minNumSlots": {
                    "type": "integer",
                    "description": "least number of slots"
                },
                "maxNumSlots": {
                    "type": "integer",
                    "description": "largest number of slots"
                },
                "queue": {
                    "type": "string",
                    "description": "queue name"
                },
                "envs": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "environment settings NAME=value"
                },
                "resReq": {
                    "type": "string",
                    "description": "resource requirement"
                },
                "hosts": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "candidate hosts"
                },
                "inFile": {
                    "type": "string",
                    "description": "standard input file"
                },
                "outFile": {
                    "type": "string",
                    "description": "standard output file, appended to"
                },
                "errFile": {
                    "type": "string",
                    "description": "standard error file, appended to"
                },
                "project": {
                    "type": "string",
                    "description": "project name"
                },
                "app": {
                    "type": "string",
                    "description": "application profile"
                },
                "cwd": {
                    "type": "string",
                    "description": "working directory"
                },
                "beginTime": {
                    "type": "string",
                    "description": "earliest start, [[month:]day:]hour:minute (month 1-12, day 1-31, hour 0-23, minute 0-59)"
                },
                "deadline": {
                    "type": "string",
                    "description": "termination deadline, [[month:]day:]hour:minute (month 1-12, day 1-31, hour 0-23, minute 0-59)"
                },
                "maxRunTime": {
                    "type": "string",
                    "description": "run limit, [hours:]minutes (minutes may exceed 59)"
                },
                "priority": {
                    "type": "integer",
                    "description": "user priority"
                },
                "dependCond": {
                    "type": "string",
                    "description": "dependency condition"
                }
            },
            "required": [
                "command"
            ]
        },
        "job.JobSubmissionResponse": {
            "type": "object",
            "properties": {
                "jobId": {
                    "type": "integer",
                    "description": "the new job's number"
                }
            }
        },
        "limit.Consumer": {
            "type": "object",
            "properties": {
                "consumer": {
                    "type": "string",
                    "description": "Consumer kind: USERS, QUEUES, HOSTS, PROJECTS, APPS or their PER_ forms"
                },
                "definition": {
                    "type": "string",
                    "description": "Names as configured"
                },
                "expansion": {
                    "type": "string",
                    "description": "Names after expansion"
                }
            }
        },
        "limit.LimitInfo": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string",
                    "description": "the limit's name"
                },
                "consumers": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/limit.Consumer"
                    },
                    "description": "to whom the limit applies"
                },
                "resLimits": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/limit.ResLimit"
                    },
                    "description": "the limited resources"
                },
                "usages": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/limit.ResLimitUsage"
                    },
                    "description": "current use against the limit"
                }
            }
        },
        "limit.LimitListResp": {
            "type": "object",
            "properties": {
                "limits": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/limit.LimitInfo"
                    },
                    "description": "The limits, null when there is none"
                },
                "total": {
                    "type": "integer",
                    "description": "Number of limits"
                }
            }
        },
        "limit.ResLimit": {
            "type": "object",
            "properties": {
                "res": {
                    "type": "string",
                    "description": "Resource kind: SLOTS, JOBS, SLOTS_PER_PROCESSOR, RESOURCE, MEM, TMP or SWP"
                },
                "resName": {
                    "type": "string",
                    "description": "Name of the limited resource"
                },
                "limit": {
                    "type": "number",
                    "description": "Maximum"
                },
                "windows": {
                    "type": "string",
                    "description": "Time windows in which the limit holds"
                }
            }
        },
        "limit.ResLimitUsage": {
            "type": "object",
            "properties": {
                "project": {
                    "type": "string",
                    "description": "Project of the usage"
                },
                "user": {
                    "type": "string",
                    "description": "User of the usage"
                },
                "queue": {
                    "type": "string",
                    "description": "Queue of the usage"
                },
                "host": {
                    "type": "string",
                    "description": "Host of the usage"
                },
                "app": {
                    "type": "string",
                    "description": "Application of the usage"
                },
                "slots": {
                    "type": "number",
                    "description": "Slots in use"
                },
                "maxSlots": {
                    "type": "number",
                    "description": "Slot maximum, -1 when unlimited"
                },
                "jobs": {
                    "type": "number",
                    "description": "Jobs in use"
                },
                "maxJobs": {
                    "type": "number",
                    "description": "Job maximum, -1 when unlimited"
                },
                "resourceUsages": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/limit.ResourceLimitUsage"
                    },
                    "description": "Use of limited resources"
                }
            }
        },
        "limit.ResourceLimitUsage": {
            "type": "object",
            "properties": {
                "resName": {
                    "type": "string",
                    "description": "Resource name"
                },
                "resValue": {
                    "type": "number",
                    "description": "Amount in use"
                },
                "resLimitValue": {
                    "type": "number",
                    "description": "Maximum"
                }
            }
        },
        "param.ParamConf": {
            "type": "object",
            "properties": {
                "memPeriod": {
                    "type": "integer"
                },
                "defaultQueue": {
                    "type": "string"
                },
                "cGroup": {
                    "type": "string"
                },
                "rootCanRun": {
                    "type": "string"
                },
                "idleActionTriggerDuration": {
                    "type": "string"
                },
                "elasticJob": {
                    "type": "string"
                },
                "gpuShareSpread": {
                    "type": "string"
                },
                "windowsMappingAccount": {
                    "type": "string"
                },
                "schedInteral": {
                    "type": "integer"
                },
                "jmInterval": {
                    "type": "integer"
                },
                "maxArraySize": {
                    "type": "integer"
                },
                "jobFailCloseHost": {
                    "type": "string"
                },
                "preemptableResources": {
                    "type": "string"
                },
                "preemptionSuspend": {
                    "type": "string"
                },
                "jobAcceptInterval": {
                    "type": "integer"
                },
                "jobTerminateInterval": {
                    "type": "integer"
                },
                "mailProg": {
                    "type": "string"
                },
                "mailServer": {
                    "type": "string"
                },
                "mailSizeLimit": {
                    "type": "integer"
                },
                "mailTo": {
                    "type": "string"
                },
                "mailOnMaster": {
                    "type": "string"
                },
                "maxVndataNum": {
                    "type": "integer"
                },
                "maxVnacctNum": {
                    "type": "integer"
                },
                "maxStreamRecords": {
                    "type": "integer"
                },
                "maxVndataJobNum": {
                    "type": "integer"
                },
                "egroupUpdateInterval": {
                    "type": "integer"
                }
            }
        },
        "param.ParamResp": {
            "type": "object",
            "properties": {
                "param": {
                    "$ref": "#/definitions/param.ParameterInfo"
                }
            }
        },
        "param.ParameterInfo": {
            "type": "object",
            "properties": {
                "paramConf": {
                    "$ref": "#/definitions/param.ParamConf"
                },
                "powerConf": {
                    "$ref": "#/definitions/param.PowerConf"
                },
                "scaleConf": {
                    "$ref": "#/definitions/param.ScaleConf"
                }
            }
        },
        "param.PowerConf": {
            "type": "object",
            "properties": {
                "idleTime": {
                    "type": "integer"
                },
                "cycleTime": {
                    "type": "string"
                },
                "pendTime": {
                    "type": "string"
                },
                "suspendRate": {
                    "type": "string"
                },
                "resumeRate": {
                    "type": "string"
                },
                "excludeHosts": {
                    "type": "string"
                },
                "powerDownCmd": {
                    "type": "string"
                },
                "powerUpCmd": {
                    "type": "string"
                },
                "powerRestartCmd": {
                    "type": "string"
                },
                "powerUpFilter": {
                    "type": "string"
                },
                "powerDownFilter": {
                    "type": "string"
                }
            }
        },
        "param.ScaleConf": {
            "type": "object",
            "properties": {
                "scalePendTime": {
                    "type": "integer"
                },
                "scaleIdleTime": {
                    "type": "integer"
                },
                "scaleMaxSlots": {
                    "type": "integer"
                },
                "scaleUpActiom": {
                    "type": "string"
                },
                "scaleDownAction": {
                    "type": "string"
                },
                "scaleQueues": {
                    "type": "string"
                },
                "scalUpBuffer": {
                    "type": "integer"
                },
                "scaleDownBuffer": {
                    "type": "integer"
                },
                "scaleSchedInterval": {
                    "type": "integer"
                }
            }
        },
        "queue.FairShare": {
            "type": "object",
            "properties": {
                "totalSlots": {
                    "type": "integer",
                    "description": "Slots of the queue"
                },
                "freeSlots": {
                    "type": "integer",
                    "description": "Slots not used by running jobs"
                },
                "shares": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/queue.Share"
                    },
                    "description": "Share accounts"
                }
            }
        },
        "queue.QueueConf": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string"
                },
                "description": {
                    "type": "string"
                },
                "priority": {
                    "type": "integer"
                },
                "maxSlots": {
                    "type": "integer"
                },
                "fairshare": {
                    "type": "string"
                },
                "hosts": {
                    "type": "string"
                },
                "users": {
                    "type": "string"
                },
                "resReq": {
                    "type": "string"
                },
                "userMaxSlots": {
                    "type": "integer"
                },
                "rerunOnHostFail": {
                    "type": "string"
                },
                "rerunOnExitCode": {
                    "type": "string"
                },
                "slotReserveTime": {
                    "type": "string"
                },
                "jobStarter": {
                    "type": "string"
                },
                "jobIdle": {
                    "type": "string"
                },
                "exclusive": {
                    "type": "string"
                },
                "preemption": {
                    "type": "string"
                },
                "runLimit": {
                    "type": "string"
                },
                "preExec": {
                    "type": "string"
                },
                "postExec": {
                    "type": "string"
                },
                "stopAction": {
                    "type": "string"
                },
                "resumeAction": {
                    "type": "string"
                },
                "killAction": {
                    "type": "string"
                }
            },
            "required": [
                "name",
                "priority"
            ]
        },
        "queue.QueueInfoResponse": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string",
                    "description": "Queue name"
                },
                "description": {
                    "type": "string",
                    "description": "Description"
                },
                "priority": {
                    "type": "integer",
                    "description": "Priority"
                },
                "status": {
                    "type": "string",
                    "description": "Status"
                },
                "maxJobs": {
                    "type": "string",
                    "description": "Job maximum, - when unlimited"
                },
                "availSlots": {
                    "type": "string",
                    "description": "Available slots"
                },
                "maxAvailSlots": {
                    "type": "string",
                    "description": "Slot maximum"
                },
                "availGPUs": {
                    "type": "number",
                    "description": "Available GPUs"
                },
                "maxAvailGPUs": {
                    "type": "integer",
                    "description": "GPU maximum"
                },
                "availMemGB": {
                    "type": "number",
                    "description": "Available memory in gigabytes"
                },
                "maxAvailMemGB": {
                    "type": "number",
                    "description": "Memory maximum in gigabytes"
                },
                "userJLimit": {
                    "type": "string",
                    "description": "Job limit per user"
                },
                "procJLimit": {
                    "type": "string",
                    "description": "Job limit per processor"
                },
                "hostJLimit": {
                    "type": "string",
                    "description": "Job limit per host"
                },
                "nJobs": {
                    "type": "integer",
                    "description": "Jobs"
                },
                "nPend": {
                    "type": "integer",
                    "description": "Pending jobs"
                },
                "nRun": {
                    "type": "integer",
                    "description": "Running jobs"
                },
                "nStop": {
                    "type": "integer",
                    "description": "Suspended jobs"
                },
                "users": {
                    "type": "string",
                    "description": "Users of the queue"
                },
                "hosts": {
                    "type": "string",
                    "description": "Hosts of the queue"
                },
                "slotReserveTime": {
                    "type": "integer",
                    "description": "Slot reservation time"
                },
                "jobStarter": {
                    "type": "string",
                    "description": "Job starter"
                },
                "jobIdleFactor": {
                    "type": "string",
                    "description": "Idle factor of idle-job detection"
                },
                "jobIdleDetectAfter": {
                    "type": "integer",
                    "description": "Minutes before idle-job detection"
                },
                "jobIdleAction": {
                    "type": "string",
                    "description": "Action on an idle job"
                },
                "preemption": {
                    "type": "string",
                    "description": "Preemption setting"
                },
                "exclusive": {
                    "type": "string",
                    "description": "Exclusive scheduling"
                },
                "resReq": {
                    "type": "string",
                    "description": "Resource requirement"
                },
                "runlimit": {
                    "type": "integer",
                    "description": "Run limit in minutes"
                },
                "preExec": {
                    "type": "string",
                    "description": "Pre-execution command"
                },
                "postExec": {
                    "type": "string",
                    "description": "Post-execution command"
                },
                "stopAction": {
                    "type": "string",
                    "description": "Stop action"
                },
                "resumeAction": {
                    "type": "string",
                    "description": "Resume action"
                },
                "killAction": {
                    "type": "string",
                    "description": "Kill action"
                },
                "runWindow": {
                    "type": "string",
                    "description": "Run windows"
                },
                "dispatchWindow": {
                    "type": "string",
                    "description": "Dispatch windows"
                },
                "gpuEnforce": {
                    "type": "boolean",
                    "description": "GPU limits are enforced"
                },
                "interactive": {
                    "type": "boolean",
                    "description": "The queue takes interactive jobs"
                },
                "fairshare": {
                    "$ref": "#/definitions/queue.FairShare"
                },
                "jobSizes": {
                    "type": "array",
                    "items": {
                        "type": "integer"
                    },
                    "description": "Job sizes"
                }
            }
        },
        "queue.QueueListResp": {
            "type": "object",
            "properties": {
                "queues": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/queue.QueueInfoResponse"
                    }
                },
                "total": {
                    "type": "integer",
                    "description": "Number of queues"
                }
            }
        },
        "queue.QueueResp": {
            "type": "object",
            "properties": {
                "queue": {
                    "$ref": "#/definitions/queue.QueueInfoResponse"
                }
            }
        },
        "queue.Share": {
            "type": "object",
            "properties": {
                "user": {
                    "type": "string",
                    "description": "Share holder"
                },
                "shares": {
                    "type": "number",
                    "description": "Assigned shares"
                },
                "priorigy": {
                    "type": "number",
                    "description": "Dynamic priority"
                },
                "nPend": {
                    "type": "integer",
                    "description": "Pending jobs"
                },
                "nRun": {
                    "type": "integer",
                    "description": "Running jobs"
                }
            }
        },
        "res.ResConfListResp": {
            "type": "object",
            "properties": {
                "res": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/res.SharedResInfo"
                    }
                },
                "total": {
                    "type": "integer"
                }
            }
        },
        "res.SharedResInfo": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string"
                },
                "desc": {
                    "type": "string"
                },
                "type": {
                    "type": "string"
                },
                "dir": {
                    "type": "string"
                },
                "slotResource": {
                    "type": "boolean"
                },
                "assigned": {
                    "type": "boolean"
                }
            }
        },
        "response.Response": {
            "type": "object",
            "properties": {
                "data": {},
                "msg": {
                    "type": "string"
                }
            }
        },
        "ugroup.UgGroupStats": {
            "type": "object",
            "properties": {
                "numJobs": {
                    "type": "integer",
                    "description": "Jobs"
                },
                "numStartJobs": {
                    "type": "integer",
                    "description": "Started jobs"
                },
                "numPend": {
                    "type": "integer",
                    "description": "Pending jobs"
                },
                "numRun": {
                    "type": "integer",
                    "description": "Running jobs"
                },
                "numSSusp": {
                    "type": "integer",
                    "description": "System-suspended jobs"
                },
                "numUSusp": {
                    "type": "integer",
                    "description": "User-suspended jobs"
                },
                "numReserve": {
                    "type": "integer",
                    "description": "Reserved slots"
                }
            }
        },
        "ugroup.UgInfoListRes": {
            "type": "object",
            "properties": {
                "user_groups": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/ugroup.UserGroupInfoResponse"
                    }
                },
                "total": {
                    "type": "integer",
                    "description": "Number of entries"
                }
            }
        },
        "ugroup.UgInfoRes": {
            "type": "object",
            "properties": {
                "user_group": {
                    "$ref": "#/definitions/ugroup.UserGroupInfoResponse"
                }
            }
        },
        "ugroup.UgModifyAdminReq": {
            "type": "object",
            "properties": {
                "group": {
                    "type": "string",
                    "description": "User group name"
                },
                "admin": {
                    "type": "string",
                    "description": "New group administrator"
                }
            },
            "required": [
                "admin",
                "group"
            ]
        },
        "ugroup.UgModifyGroupLimitReq": {
            "type": "object",
            "properties": {
                "group": {
                    "type": "string",
                    "description": "User group name"
                },
                "group_limit": {
                    "type": "integer",
                    "description": "Slot limit, -1 for unlimited, -2 to keep"
                }
            },
            "required": [
                "group",
                "group_limit"
            ]
        },
        "ugroup.UgModifyMembersReq": {
            "type": "object",
            "properties": {
                "group": {
                    "type": "string",
                    "description": "User group name"
                },
                "members": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "Users to add or remove"
                }
            },
            "required": [
                "group",
                "members"
            ]
        },
        "ugroup.UgModifyUserLimitReq": {
            "type": "object",
            "properties": {
                "group": {
                    "type": "string",
                    "description": "User group name"
                },
                "user_limit": {
                    "type": "integer",
                    "description": "Job limit of each user, negative for unlimited"
                }
            },
            "required": [
                "group",
                "user_limit"
            ]
        },
        "ugroup.UgUserStats": {
            "type": "object",
            "properties": {
                "numRun": {
                    "type": "integer",
                    "description": "Slots of running jobs"
                },
                "numPend": {
                    "type": "integer",
                    "description": "Slots asked by pending jobs"
                },
                "numSusp": {
                    "type": "integer",
                    "description": "Slots of suspended jobs"
                },
                "jobRun": {
                    "type": "integer",
                    "description": "Running jobs"
                },
                "jobPend": {
                    "type": "integer",
                    "description": "Pending jobs"
                },
                "jobSusp": {
                    "type": "integer",
                    "description": "Suspended jobs"
                }
            }
        },
        "ugroup.UserGroupInfoResponse": {
            "type": "object",
            "properties": {
                "user": {
                    "type": "string",
                    "description": "Job owner of a per-user entry"
                },
                "group": {
                    "type": "string",
                    "description": "User group name"
                },
                "cluster": {
                    "type": "string",
                    "description": "Cluster name"
                },
                "queue": {
                    "type": "string",
                    "description": "Queue of a per-user entry"
                },
                "ugSpec": {
                    "$ref": "#/definitions/ugroup.UserGroupSpec"
                },
                "uStats": {
                    "$ref": "#/definitions/ugroup.UgUserStats"
                },
                "gStats": {
                    "$ref": "#/definitions/ugroup.UgGroupStats"
                }
            }
        },
        "ugroup.UserGroupSpec": {
            "type": "object",
            "properties": {
                "group": {
                    "type": "string",
                    "description": "User group name"
                },
                "members": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "Member users"
                },
                "admin": {
                    "type": "string",
                    "description": "Group administrator"
                },
                "user_shares": {
                    "type": "string",
                    "description": "User shares: user:count pairs separated by blanks"
                },
                "max_slots": {
                    "type": "integer",
                    "description": "Slot limit of the group, -1 when unlimited"
                },
                "user_job_limit": {
                    "type": "integer",
                    "description": "Job limit of each user, -1 when unlimited"
                },
                "max_jobs": {
                    "type": "integer",
                    "description": "Job limit of the group, -1 when unlimited"
                },
                "max_gpus": {
                    "type": "integer",
                    "description": "GPU limit of the group, -1 when unlimited"
                }
            },
            "required": [
                "group",
                "members"
            ]
        },
        "user.UserCreateReq": {
            "type": "object",
            "required": [
                "password",
                "username"
            ],
            "properties": {
                "username": {
                    "type": "string"
                },
                "password": {
                    "type": "string"
                },
                "home_dir": {
                    "type": "string"
                },
                "login_shell": {
                    "type": "string"
                }
            }
        },
        "user.UserInfoResponse": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string"
                },
                "logon_name": {
                    "type": "string"
                },
                "dn": {
                    "type": "string"
                },
                "home_dir": {
                    "type": "string"
                },
                "login_shell": {
                    "type": "string"
                },
                "member_of": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    }
                }
            }
        },
        "user.UserModifyReq": {
            "type": "object",
            "required": [
                "home_dir",
                "username"
            ],
            "properties": {
                "home_dir": {
                    "type": "string"
                },
                "username": {
                    "type": "string"
                }
            }
        },
        "user.UserListRes": {
            "type": "object",
            "properties": {
                "users": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/user.UserInfoResponse"
                    }
                },
                "total": {
                    "type": "integer"
                }
            }
        },
        "user.UserRes": {
            "type": "object",
            "properties": {
                "user": {
                    "$ref": "#/definitions/user.UserInfoResponse"
                }
            }
        },
        "vis.JobProperties": {
            "type": "object",
            "properties": {
                "jobName": {
                    "type": "string",
                    "description": "job name"
                },
                "minNumSlots": {
                    "type": "integer",
                    "description": "least number of slots"
                },
                "maxNumSlots": {
                    "type": "integer",
                    "description": "largest number of slots"
                },
                "queue": {
                    "type": "string",
                    "description": "queue name"
                },
                "envs": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "environment settings NAME=value"
                },
                "resReq": {
                    "type": "string",
                    "description": "resource requirement"
                },
                "hosts": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "description": "candidate hosts"
                },
                "inFile": {
                    "type": "string",
                    "description": "standard input file"
                },
                "outFile": {
                    "type": "string",
                    "description": "standard output file, appended to"
                },
                "errFile": {
                    "type": "string",
                    "description": "standard error file, appended to"
                },
                "project": {
                    "type": "string",
                    "description": "project name"
                },
                "app": {
                    "type": "string",
                    "description": "application profile (own scheduler only)"
                },
                "cwd": {
                    "type": "string",
                    "description": "working directory"
                },
                "beginTime": {
                    "type": "string",
                    "description": "earliest start, [[month:]day:]hour:minute"
                },
                "deadline": {
                    "type": "string",
                    "description": "termination deadline, [[month:]day:]hour:minute"
                },
                "maxRunTime": {
                    "type": "string",
                    "description": "run limit, [hours:]minutes"
                },
                "priority": {
                    "type": "integer",
                    "description": "user priority"
                },
                "otherParams": {
                    "type": "string",
                    "description": "further options of the submission command, split into words as a shell would, quotes kept together"
                }
            }
        },
        "vis.RdpProperties": {
            "type": "object",
            "properties": {
                "runCmd": {
                    "type": "string",
                    "description": "for rdp only: the program that finally runs when it differs from the start command"
                }
            }
        },
        "vis.RdpWebProperties": {
            "type": "object",
            "properties": {
                "geometry": {
                    "type": "string",
                    "description": "for rdp_web: the screen size as width, X, height (1920X1080)"
                }
            }
        },
        "vis.VisSubResp": {
            "type": "object",
            "properties": {
                "vis": {
                    "$ref": "#/definitions/vis.VisSubmissionResponse"
                }
            }
        },
        "vis.VisSubmission": {
            "type": "object",
            "properties": {
                "type": {
                    "type": "string",
                    "description": "required: \"vnc\", \"dcv\", \"rdp\" or \"rdp_web\""
                },
                "command": {
                    "type": "string",
                    "description": "required: desktop for a full desktop, else the application's start command (a Linux path, or a Windows path quoted when it holds blanks)"
                },
                "rdpProperties": {
                    "$ref": "#/definitions/vis.RdpProperties"
                },
                "rdpWebProperties": {
                    "$ref": "#/definitions/vis.RdpWebProperties"
                },
                "jobProperties": {
                    "$ref": "#/definitions/vis.JobProperties"
                }
            },
            "required": [
                "command",
                "type"
            ]
        },
        "vis.VisSubmissionResponse": {
            "type": "object",
            "properties": {
                "jobId": {
                    "type": "integer",
                    "description": "the new job's number"
                }
            }
        },
        "vis.VisUrlResp": {
            "type": "object",
            "properties": {
                "visurl": {
                    "$ref": "#/definitions/vis.VisUrlResponse"
                }
            }
        },
        "vis.VisUrlResponse": {
            "type": "object",
            "properties": {
                "url": {
                    "type": "string",
                    "description": "the access address"
                },
                "reason": {
                    "type": "string",
                    "description": "what the address command said besides the address"
                },
                "postMsg": {
                    "type": "string",
                    "description": "for rdp: the connection settings for the RDP client"
                }
            }
        }
    },
    "securityDefinitions": {
        "BearerAuth": {
            "type": "apiKey",
            "name": "Authorization",
            "in": "header"
        }
    }
}
